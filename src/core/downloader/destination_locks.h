#pragma once
// One transfer per destination at a time. Two syncs of one realm (two page
// instances, or a second press while the first runs) would otherwise write
// the same part file and rename each other's half-written bytes into place.
// A caller holds the destination from its digest check to the end of its
// transfer; a second caller waits, then finds the file good.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::downloader {

class DestinationLocks {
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
    friend class DestinationLocks;
    Held(DestinationLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    DestinationLocks* owner_;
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

}  // namespace taldrove::downloader
