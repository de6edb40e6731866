#pragma once
// One speed limit shared by every transfer that is handed the same limiter,
// however many connections they use: a token bucket measured in bytes. Each
// block a transfer receives is taken from it after it arrived; a taker that
// is ahead of the limit waits, and TCP's flow control then slows the peer.
//
// The limit can change at any time, from any thread: waiting takers are
// woken and continue under the new limit at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace taldrove::net {

class RateLimiter {
 public:
  // 0: no limit.
  explicit RateLimiter(int64_t bytesPerSec = 0);

  void setRate(int64_t bytesPerSec);
  int64_t rate() const;

  // Counts `bytes` against the limit and waits until they fit under it.
  // False when `stop` was requested while waiting.
  bool take(int64_t bytes, const std::stop_token& stop);

  // Every byte taken so far, for the transfer summaries of the support log.
  int64_t totalBytes() const;

 private:
  using Clock = std::chrono::steady_clock;
  void advance(Clock::time_point now);

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  int64_t rate_ = 0;
  // Bytes taken since the start, and the share of them the limit has let
  // through by `last_`. A taker whose bytes end more than a burst beyond
  // what was let through waits.
  int64_t taken_ = 0;
  double released_ = 0;
  double burst_ = 0;
  Clock::time_point last_ = Clock::now();
  // Bumped by every change of the limit, to wake the takers that wait.
  uint64_t changes_ = 0;
};

}  // namespace taldrove::net
