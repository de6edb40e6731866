#pragma once
// How many requests of the downloader may be open at once, over every file
// and every byte range together. Each request takes one place for as long as
// its reply lasts, and never holds a place while it waits for another, so a
// file in ranges and many small files share the same bound without waiting
// on each other.

#include <condition_variable>
#include <mutex>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::downloader {

class Connections {
 public:
  explicit Connections(int limit) : limit_(limit > 0 ? limit : 1) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // One place, held until the Held object goes; waits while all are taken
  // and gives up with the context.
  class Held {
   public:
    Held() = default;
    explicit Held(Connections* owner) : owner_(owner) {}
    Held(Held&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Held& operator=(Held&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = o.owner_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    ~Held() { release(); }
    void release();

   private:
    Connections* owner_ = nullptr;
  };

  Result<Held> acquire(const Context& ctx);
  int limit() const { return limit_; }

 private:
  const int limit_;
  std::mutex mutex_;
  std::condition_variable_any freed_;
  int used_ = 0;
};

}  // namespace taldrove::downloader
