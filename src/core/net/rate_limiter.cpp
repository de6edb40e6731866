#include "core/net/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace taldrove::net {

namespace {

// A tenth of a second's worth may pass at once: enough that a block in
// flight on each connection does not stall the others, small enough that
// any few seconds stay close to the limit.
constexpr double kBurstSeconds = 0.1;

}  // namespace

RateLimiter::RateLimiter(int64_t bytesPerSec) { setRate(bytesPerSec); }

void RateLimiter::advance(Clock::time_point now) {
  if (rate_ <= 0) {
    released_ = static_cast<double>(taken_);
  } else {
    double dt = std::chrono::duration<double>(now - last_).count();
    // Never ahead of what was taken: an idle spell earns no credit beyond the burst.
    released_ = std::min(static_cast<double>(taken_), released_ + dt * static_cast<double>(rate_));
  }
  last_ = now;
}

void RateLimiter::setRate(int64_t bytesPerSec) {
  {
    std::lock_guard g(mutex_);
    advance(Clock::now());
    rate_ = std::max<int64_t>(bytesPerSec, 0);
    burst_ = static_cast<double>(rate_) * kBurstSeconds;
    // Bytes waiting now arrived under the old limit: they pass, and the new
    // limit governs what comes next. Making them wait out a much lower new
    // limit would stop every transfer for seconds after a change.
    released_ = static_cast<double>(taken_);
    ++changes_;
  }
  cv_.notify_all();
}

int64_t RateLimiter::rate() const {
  std::lock_guard g(mutex_);
  return rate_;
}

int64_t RateLimiter::totalBytes() const {
  std::lock_guard g(mutex_);
  return taken_;
}

bool RateLimiter::take(int64_t bytes, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  advance(Clock::now());
  taken_ += bytes;
  const int64_t end = taken_;
  // A rate change forgives what was taken before it; `end` is then behind.
  for (;;) {
    if (rate_ <= 0) return true;
    double ahead = static_cast<double>(end) - released_ - burst_;
    if (ahead <= 0) return true;
    auto wait = std::chrono::duration<double>(ahead / static_cast<double>(rate_));
    const uint64_t seen = changes_;
    cv_.wait_for(lock, stop, std::chrono::duration_cast<Clock::duration>(wait), [&] { return changes_ != seen; });
    if (stop.stop_requested()) return false;
    advance(Clock::now());
  }
}

}  // namespace taldrove::net
