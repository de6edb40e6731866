#include "core/downloader/progress.h"

#include "core/events/payloads.h"

namespace taldrove::downloader {

namespace {
constexpr std::chrono::milliseconds kTick{250};
}

void DoneSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::waitUntil(const Context& ctx, std::chrono::steady_clock::time_point until) {
  if (auto d = ctx.deadline(); d && *d < until) until = *d;
  std::unique_lock lock(mutex_);
  // The stop token wakes the wait the moment the caller cancels.
  cv_.wait_until(lock, ctx.stopToken(), until, [&] { return raised_; });
  return raised_ || ctx.done();
}

void progressTicker(const Context& ctx, std::string_view label, const std::atomic<int64_t>& counter, int64_t total,
                    DoneSignal& done) {
  auto next = std::chrono::steady_clock::now() + kTick;
  int64_t last = 0;
  for (;;) {
    if (done.waitUntil(ctx, next)) return;
    auto now = std::chrono::steady_clock::now();
    if (now < next) continue;  // woken early without cause
    // A late tick is not made up for: the next one keeps the 250 ms rhythm.
    while (next <= now) next += kTick;

    int64_t count = counter.load(std::memory_order_relaxed);
    events::ProgressPayload p;
    p.File = std::string(label);
    p.Downloaded = count;
    p.Total = total;
    // The speed over one tick, scaled to a second.
    p.BytesPerSec = static_cast<int64_t>(static_cast<double>(count - last) * 4.0);
    p.OverallPct = total > 0 ? static_cast<double>(count) / static_cast<double>(total) * 100.0 : 0.0;
    ctx.emit(events::kDownloadProgress, p);
    last = count;
  }
}

ProgressTask::ProgressTask(const Context& ctx, std::string label, const std::atomic<int64_t>& counter, int64_t total)
    : thread_([this, ctx, label = std::move(label), &counter, total] {
        progressTicker(ctx, label, counter, total, done_);
      }) {}

void ProgressTask::finish() {
  done_.raise();
  if (thread_.joinable()) thread_.join();
}

}  // namespace taldrove::downloader
