#include "core/downloader/connections.h"

namespace taldrove::downloader {

void Connections::Held::release() {
  if (!owner_) return;
  {
    std::lock_guard lock(owner_->mutex_);
    --owner_->used_;
  }
  owner_->freed_.notify_one();
  owner_ = nullptr;
}

Result<Connections::Held> Connections::acquire(const Context& ctx) {
  std::unique_lock lock(mutex_);
  // The wait also ends at the context's deadline, which no stop token carries.
  for (;;) {
    TRY(ctx.err());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    if (auto d = ctx.deadline(); d && *d < until) until = *d;
    if (freed_.wait_until(lock, ctx.stopToken(), until, [&] { return used_ < limit_; })) break;
  }
  TRY(ctx.err());
  ++used_;
  return Held(this);
}

}  // namespace taldrove::downloader
