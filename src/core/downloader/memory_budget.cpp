/*
 * Lends out one shared byte count: take() blocks until the amount fits, and Held::release()
 * returns it and wakes the waiters.
 */
#include "core/downloader/memory_budget.h"

#include <algorithm>

namespace taldrove::downloader {

void MemoryBudget::Held::release() {
  if (!owner_) return;
  {
    std::lock_guard lock(owner_->mutex_);
    owner_->left_ += bytes_;
  }
  // Waiters ask for different amounts, so waking just one could pick one that still does not fit
  // while another would.
  owner_->freed_.notify_all();
  owner_ = nullptr;
}

Result<MemoryBudget::Held> MemoryBudget::take(const Context& ctx, int64_t bytes) {
  bytes = std::clamp<int64_t>(bytes, 0, limit_);
  std::unique_lock lock(mutex_);
  // The wait also ends at the context's deadline, which no stop token carries.
  for (;;) {
    TRY(ctx.err());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    if (auto d = ctx.deadline(); d && *d < until) until = *d;
    if (freed_.wait_until(lock, ctx.stopToken(), until, [&] { return left_ >= bytes; })) break;
  }
  TRY(ctx.err());
  left_ -= bytes;
  return Held(this, bytes);
}

}  // namespace taldrove::downloader
