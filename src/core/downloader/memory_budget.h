#pragma once
// Bytes of reply bodies the downloader's deltas hold in memory at once, over
// every delta together. Deltas run side by side and the realm's zchunk file
// decides how large their ranges are, so a bound per delta would grow with
// the number of files being patched; one budget per downloader does not.
// A taker waits for room and gives up with its context; one larger than the
// whole budget waits until it can hold all of it alone.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::downloader {

class MemoryBudget {
 public:
  explicit MemoryBudget(int64_t limit) : limit_(limit > 0 ? limit : 1), left_(limit_) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Bytes taken, given back when the Held object goes.
  class Held {
   public:
    Held() = default;
    Held(MemoryBudget* owner, int64_t bytes) : owner_(owner), bytes_(bytes) {}
    Held(Held&& o) noexcept : owner_(o.owner_), bytes_(o.bytes_) { o.owner_ = nullptr; }
    Held& operator=(Held&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = o.owner_;
        bytes_ = o.bytes_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release();

   private:
    MemoryBudget* owner_ = nullptr;
    int64_t bytes_ = 0;
  };

  // `bytes` of the budget (all of it at most).
  Result<Held> take(const Context& ctx, int64_t bytes);
  int64_t limit() const { return limit_; }

 private:
  const int64_t limit_;
  std::mutex mutex_;
  std::condition_variable_any freed_;
  int64_t left_;
};

}  // namespace taldrove::downloader
