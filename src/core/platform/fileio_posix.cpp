/*
 * Creates files that must not collide with existing ones, writes them through an owned descriptor,
 * and inspects, renames or removes paths. An OutFile starts in one of the create functions, which
 * all open with O_EXCL, then takes writes in order and ends with close(). Call close() before
 * relying on the contents: the destructor closes too, but drops the error. A descriptor of -1
 * marks an object that is closed or moved from. Neither path deletes the file, so a caller that
 * gives up halfway removes it itself.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/platform/fileio.h"
#include "core/platform/paths.h"

namespace taldrove::platform {

std::string tempDir() {
  if (auto t = env("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

Result<PathInfo> pathInfo(const std::string& path, bool follow) {
  struct stat st;
  // Only lstat can report a link, so isSymlink stays false when `follow` is set.
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathInfo{};
    return failSys("stat " + path, errno);
  }
  PathInfo info;
  info.exists = true;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  // 07777 keeps the setuid, setgid and sticky bits beside the nine rwx bits.
  info.perm = st.st_mode & 07777;
  return info;
}

static Result<void> randomName(std::string& out) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return failSys("getrandom", errno);
  }
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return {};
}

Result<OutFile> OutFile::createUnique(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                      unsigned mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    TRY(randomName(name));
    name += suffix;
    std::string path = join({dir, name});
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return OutFile(fd, std::move(path));
    // Only a taken name is worth another draw; other errors would most likely repeat.
    if (errno != EEXIST) return failSys("open " + path, errno);
  }
  return failSys("open " + join({dir, std::string(prefix) + "*" + std::string(suffix)}), EEXIST);
}

Result<OutFile> OutFile::createExclusive(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failSys("open " + path, errno);
  return OutFile(fd, path);
}

Result<OutFile> OutFile::createFresh(const std::string& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failSys("remove " + path, errno);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failSys("open " + path, errno);
  return OutFile(fd, path);
}

OutFile::OutFile(OutFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutFile::write(std::string_view data) {
  if (fd_ < 0) return failSys("write " + path_, EBADF);
  // The system may take less than asked: of 10 bytes it may accept 4, and the next round offers
  // the remaining 6.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failSys("write " + path_, errno);
    }
    if (n == 0) return fail("write " + path_ + ": short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> OutFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the call, so neither a second close() nor the destructor closes a number that
  // may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return failSys("close " + path_, errno);
  return {};
}

Result<void> renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return failSys("rename " + from + " " + to, errno);
  // File systems without the flag: the check and the rename are two steps there.
  struct stat st;
  // lstat also finds a dangling link, which stat would report as missing.
  if (::lstat(to.c_str(), &st) == 0) return failSys("rename " + from + " " + to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return failSys("rename " + from + " " + to, errno);
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failSys("remove " + path, errno);
  return {};
}

}  // namespace taldrove::platform
