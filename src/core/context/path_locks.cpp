/*
 * Keeps the set of paths in use under one mutex: acquire waits until its key is absent and inserts
 * it, and the Held it returns erases the key and wakes the waiters. The PathLocks must outlive its
 * Held objects.
 */
#include "core/context/path_locks.h"

#include "core/platform/fs.h"

namespace taldrove {

PathLocks::Held::~Held() {
  // Null after a move, so the key is released once.
  if (owner_) owner_->release(key_);
}

Result<PathLocks::Held> PathLocks::acquire(const Context& ctx, const std::string& path) {
  std::string key = TRY(platform::absolute(path));
  std::unique_lock lock(mutex_);
  auto free = [&] { return !held_.contains(key); };
  std::stop_token stop = ctx.stopToken();
  auto deadline = ctx.deadline();
  // A free path is granted even if the context has already stopped, because the predicate has the
  // last word.
  bool got = deadline ? released_.wait_until(lock, stop, *deadline, free) : released_.wait(lock, stop, free);
  if (!got) {
    TRY(ctx.err());
    return fail(Error::of(kErrCanceled));
  }
  held_.insert(key);
  return Held(this, std::move(key));
}

void PathLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  // Waiters for different paths share this variable, so waking just one could pick the wrong one.
  released_.notify_all();
}

}  // namespace taldrove
