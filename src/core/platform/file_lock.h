#pragma once
// Advisory locks between launcher processes, on a lock file of their own
// (flock). A lock is released when its holder closes it or ends, a kill
// included, so a crashed process never leaves a realm or a download locked.
// Inside one process each acquisition opens the file anew, so two threads
// exclude each other too.

#include <string>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/platform/fd.h"

namespace taldrove::platform {

class FileLock {
 public:
  // Held when another holder has the lock (and `wait` is false).
  static constexpr Sentinel kHeld{"held by another process"};

  enum class Wait { no, yes };

  // Takes the lock on `path`, creating the file when missing. With
  // Wait::no a lock held elsewhere fails at once with kHeld in the chain;
  // with Wait::yes it waits until the lock is free or `ctx` ends.
  static Result<FileLock> acquire(const Context& ctx, const std::string& path, Wait wait);

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_.valid(); }
  // Removes the lock file while still holding it, then lets go. A process
  // that waits on the removed file notices the name now leads elsewhere and
  // takes the lock again, so the file leaves nothing behind.
  void releaseAndRemove();

 private:
  FileLock(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

}  // namespace taldrove::platform
