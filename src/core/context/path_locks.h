#pragma once
// One writer per path at a time, among the callers that share a PathLocks:
// two syncs of one realm would otherwise write the same part file and rename
// each other's half-written bytes into place, and two installs of one add-on
// would swap their staging folders into each other. A caller holds the path
// for its whole check-and-write; a second one waits, then sees the outcome.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove {

class PathLocks {
 public:
  // Releases the destination when it goes out of scope.
  class Held {
   public:
    Held(Held&& o) noexcept : owner_(o.owner_), key_(std::move(o.key_)) { o.owner_ = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class PathLocks;
    Held(PathLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    PathLocks* owner_;
    std::string key_;
  };

  // Waits until no one else holds `path` (compared as its cleaned absolute
  // form), or fails with the context's error when it ends first.
  Result<Held> acquire(const Context& ctx, const std::string& path);

 private:
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable_any released_;
  std::set<std::string> held_;
};

}  // namespace taldrove
