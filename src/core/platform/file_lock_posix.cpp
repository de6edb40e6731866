#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/platform/file_lock.h"
#include "core/platform/fs.h"

namespace taldrove::platform {

namespace {

// How often a waiting acquisition tries again; waiting in flock itself could
// not be cancelled.
constexpr std::chrono::milliseconds kRetry{50};

}  // namespace

Result<FileLock> FileLock::acquire(const Context& ctx, const std::string& path, Wait wait) {
  TRY(checkPath("lock", path));
  for (;;) {
    TRY(ctx.err());
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return failSys("lock " + path, errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      if (e != EWOULDBLOCK && e != EINTR) return failSys("lock " + path, e);
      if (wait == Wait::no)
        return fail(Error::withCause("lock " + path + ": " + std::string(kHeld.text), Error::of(kHeld)));
      if (!ctx.sleepFor(kRetry)) TRY(ctx.err());
      continue;
    }
    // The holder before us may have removed the file as it let go: the lock
    // then belongs to a name nobody else can open. Only the file the path
    // names now counts.
    struct stat mine = {};
    struct stat named = {};
    if (::fstat(fd.get(), &mine) != 0) return failSys("lock " + path, errno);
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
      return FileLock(std::move(fd), path);
  }
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
  }
  return *this;
}

FileLock::~FileLock() = default;

void FileLock::releaseAndRemove() {
  if (!fd_.valid()) return;
  (void)::unlink(path_.c_str());
  (void)fd_.close();
}

}  // namespace taldrove::platform
