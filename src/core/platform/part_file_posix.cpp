/*
 * Owns the raw descriptors behind two move-only types, where -1 marks an object that holds no
 * file. PartFile's writeAt and readAt carry their own offsets and leave the file position alone,
 * while write and InFile::read advance it. Reads and writes interrupted by a signal are retried,
 * and other failures come back with the operation and path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/part_file.h"

namespace taldrove::platform {

namespace {

std::unexpected<Error> sysErr(std::string_view op, std::string_view path, int errnum) {
  return failSys(std::string(op) + " " + std::string(path), errnum);
}

}  // namespace

// The umask still narrows `mode`: 0666 under umask 022 creates the file as 0644.
Result<PartFile> PartFile::createFresh(const std::string& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysErr("remove", path, errno);
  // O_EXCL: should anything appear at the name between unlink and open, we
  // fail instead of writing into it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return sysErr("open", path, errno);
  return PartFile(fd, path);
}

// The source is left at -1, so its destructor does not close the descriptor that moved here.
PartFile::PartFile(PartFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

PartFile& PartFile::operator=(PartFile&& o) noexcept {
  // Without this check, assigning an object to itself would close its own file.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

PartFile::~PartFile() {
  // A close error is lost here; call close() first where it matters.
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PartFile::setLength(int64_t length) {
  // The file position stays where it was, so a later write() continues from there, not from the
  // new end.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return sysErr("truncate", path_, errno);
  return {};
}

Result<void> PartFile::writeAt(std::string_view data, int64_t offset) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    // A short write continues where it stopped: 60 of 100 bytes taken at offset 1000 leaves 40 for
    // offset 1060.
    ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysErr("write", path_, errno);
    }
    // No progress without an error would repeat forever, so it is turned into EIO.
    if (w == 0) return sysErr("write", path_, EIO);
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return {};
}

// The count is valid on failure too: if 6 of 10 bytes go out before an error, it returns 6 and
// `outcome` holds the error. Empty data gives 0 and success.
size_t PartFile::write(std::string_view data, Result<void>& outcome) {
  const char* p = data.data();
  size_t n = data.size();
  size_t done = 0;
  outcome = {};
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      outcome = sysErr("write", path_, errno);
      break;
    }
    if (w == 0) {
      outcome = sysErr("write", path_, EIO);
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
    done += static_cast<size_t>(w);
  }
  return done;
}

// May return fewer bytes than asked; only an interrupted call is repeated.
Result<size_t> PartFile::readAt(char* buf, size_t size, int64_t offset) const {
  for (;;) {
    ssize_t r = ::pread(fd_, buf, size, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return sysErr("read", path_, errno);
  }
}

Result<int64_t> PartFile::length() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return sysErr("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Result<void> PartFile::close() {
  if (fd_ < 0) return {};
  // The descriptor is forgotten before the result is known. Linux releases it even when close
  // reports an error, so a second attempt could close a file another thread has just opened under
  // the same number.
  int r = ::close(std::exchange(fd_, -1));
  if (r != 0 && errno != EINTR) return sysErr("close", path_, errno);
  return {};
}

Result<InFile> InFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  // Digests read a file once from start to end.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InFile(fd, path);
}

InFile::InFile(InFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    // The file held so far is closed first, or its descriptor would leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> InFile::read(char* buf, size_t size) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, size);
    // A short count is not the end of the file; only 0 is.
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return sysErr("read", path_, errno);
  }
}

}  // namespace taldrove::platform
