#include <dirent.h>
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, which <csignal> does not declare
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/platform/refusals.h"

namespace taldrove::platform {

namespace {

constexpr std::string_view kSiblingPrefix = ".taldrove-";
constexpr std::string_view kSiblingSuffix = ".tmp";

std::unexpected<Error> sysErr(std::string_view op, std::string_view path, int errnum) {
  return failSys(std::string(op) + " " + std::string(path), errnum);
}

Result<std::string> randomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[10];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return failSys("getrandom", errno);
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

// The process id a sibling name carries, or 0 when the name is none.
pid_t siblingOwner(std::string_view name) {
  if (!name.starts_with(kSiblingPrefix) || !name.ends_with(kSiblingSuffix)) return 0;
  name.remove_prefix(kSiblingPrefix.size());
  name.remove_suffix(kSiblingSuffix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return 0;
  return pid;
}

// Puts the folder's entries on the disk, so a rename into it survives a
// power cut. File systems that cannot sync a folder (EINVAL and the like)
// have nothing more to give; that is no failure.
Result<void> syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysErr("sync", dir, errno);
  Fd owned(fd);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return sysErr("sync", dir, errno);
  return {};
}

}  // namespace

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails (EINTR included), so
  // it is never closed twice.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return errno;
  return 0;
}

Result<File> File::open(const std::string& path) {
  TRY(checkPath("open", path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  return File(Fd(fd), path);
}

Result<File> File::openPart(const std::string& path) {
  TRY(checkPath("open", path));
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return sysErr("open", path, errno);
  Fd owned(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return sysErr("stat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return sysErr("open", path, EPERM);
  return File(std::move(owned), path);
}

Result<size_t> File::read(char* buf, size_t size) {
  for (;;) {
    ssize_t r = ::read(fd_.get(), buf, size);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return sysErr("read", path_, errno);
  }
}

Result<size_t> File::readAt(char* buf, size_t size, int64_t offset) const {
  for (;;) {
    ssize_t r = ::pread(fd_.get(), buf, size, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return sysErr("read", path_, errno);
  }
}

Result<void> File::write(std::string_view data, size_t* written) {
  size_t done = 0;
  Result<void> outcome;
  while (done < data.size()) {
    ssize_t w = ::write(fd_.get(), data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      outcome = sysErr("write", path_, w < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (written) *written = done;
  return outcome;
}

Result<void> File::writeAt(std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t w = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return sysErr("write", path_, w < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(w));
    offset += w;
  }
  return {};
}

Result<void> File::setLength(int64_t length) {
  int e = refusedForTesting(Call::ftruncate);
  if (e == 0 && ::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) return {};
  if (e == 0) e = errno;
  // FAT through FUSE answers EPERM, other drivers that cannot change a
  // length this way EOPNOTSUPP or ENOSYS: a file can still grow by writing.
  if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return sysErr("truncate", path_, e);
  int64_t now = TRY(this->length());
  if (length < now) return sysErr("truncate", path_ + ": the file system cannot shorten a file", e);
  static const std::string kZeros(1 << 20, '\0');
  for (int64_t at = now; at < length;) {
    auto n = std::min<int64_t>(length - at, static_cast<int64_t>(kZeros.size()));
    TRY(writeAt(std::string_view(kZeros).substr(0, static_cast<size_t>(n)), at));
    at += n;
  }
  return {};
}

Result<int64_t> File::length() const {
  struct stat st = {};
  if (::fstat(fd_.get(), &st) != 0) return sysErr("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Result<void> File::close() {
  if (int e = fd_.close(); e != 0) return sysErr("close", path_, e);
  return {};
}

bool isSiblingName(std::string_view name) { return siblingOwner(name) != 0; }

void sweepLeftovers(const std::string& dir) {
  if (!checkPath("open", dir)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    pid_t owner = siblingOwner(e->d_name);
    if (owner == 0 || owner == self) continue;
    // Only a process that no longer exists leaves a sibling for good; one
    // that runs (or whose id is taken again) keeps it until a later sweep.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

namespace {

// Sweeps `dir` unless this thread swept it a moment ago: an extraction
// writes thousands of files into one folder, and listing it for each one
// made that quadratic (5000 files: 18 s instead of 2 s).
void sweepBeforeWriting(const std::string& dir) {
  using Clock = std::chrono::steady_clock;
  thread_local std::string lastDir;
  thread_local Clock::time_point lastAt;
  auto now = Clock::now();
  if (dir == lastDir && now - lastAt < std::chrono::seconds(1)) return;
  sweepLeftovers(dir);
  lastDir = dir;
  lastAt = now;
}

}  // namespace

Result<NewFile> NewFile::create(const std::string& target, unsigned mode, Durability durability) {
  TRY(checkPath("create", target));
  const std::string dir = parent(target);
  sweepBeforeWriting(dir);
  const std::string prefix = std::string(kSiblingPrefix) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join({dir, prefix + TRY(randomPart()) + std::string(kSiblingSuffix)});
    // O_EXCL with O_CREAT never opens an existing name, nor follows a link
    // standing there; O_NOFOLLOW says the same for readers of this code.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return NewFile(File(Fd(fd), std::move(path)), target, durability);
    if (errno != EEXIST) return sysErr("create", join({dir, prefix + "*" + std::string(kSiblingSuffix)}), errno);
  }
  return sysErr("create", join({dir, prefix + "*" + std::string(kSiblingSuffix)}), EEXIST);
}

NewFile::NewFile(NewFile&& o) noexcept
    : file_(std::move(o.file_)),
      target_(std::move(o.target_)),
      durability_(o.durability_),
      done_(std::exchange(o.done_, true)) {}

NewFile& NewFile::operator=(NewFile&& o) noexcept {
  if (this != &o) {
    discard();
    file_ = std::move(o.file_);
    target_ = std::move(o.target_);
    durability_ = o.durability_;
    done_ = std::exchange(o.done_, true);
  }
  return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
  if (done_) return;
  done_ = true;
  (void)file_.close();
  (void)::unlink(file_.path().c_str());
}

Result<void> NewFile::commit(Replace replace) {
  if (done_) return sysErr("rename", target_, EBADF);
  const bool synced = durability_ == Durability::synced;
  Result<void> renamed;
  if (synced) {
    const int refused = refusedForTesting(Call::fsync);
    if (refused != 0 || ::fsync(file_.descriptor()) != 0)
      renamed = sysErr("sync", file_.path(), refused ? refused : errno);
  }
  if (renamed) renamed = file_.close();
  if (renamed) {
    renamed = replace == Replace::yes ? rename(file_.path(), target_) : renameNoReplace(file_.path(), target_);
  }
  if (!renamed) {
    discard();
    return renamed;
  }
  done_ = true;
  if (synced) return syncFolder(parent(target_));
  return {};
}

Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned mode, Durability durability) {
  auto out = TRY(NewFile::create(path, mode, durability));
  TRY(out.file().write(bytes));
  return out.commit();
}

}  // namespace taldrove::platform
