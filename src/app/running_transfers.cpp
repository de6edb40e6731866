/*
 * Keeps a mutex-guarded list of running calls, each taken off when its Entry is destroyed, so a
 * cancel reaches whatever is registered under its key at that moment.
 */
#include "app/running_transfers.h"

#include <algorithm>
#include <atomic>

namespace taldrove::app {

struct RunningTransfers::Slot {
  std::string key;
  Context ctx;
  std::atomic<bool> cancelled{false};
};

// Erases by pointer, not by key, so another call registered under the same key stays cancellable.
RunningTransfers::Entry::~Entry() {
  std::lock_guard g(owner_.mutex_);
  std::erase(owner_.running_, slot_);
}

bool RunningTransfers::Entry::cancelled() const { return slot_->cancelled.load(); }

std::unique_ptr<RunningTransfers::Entry> RunningTransfers::start(std::string key, const Context& ctx) {
  auto slot = std::make_shared<Slot>();
  slot->key = std::move(key);
  slot->ctx = ctx;
  std::lock_guard g(mutex_);
  running_.push_back(slot);
  return std::make_unique<Entry>(*this, std::move(slot));
}

void RunningTransfers::cancel(std::string_view key) {
  std::lock_guard g(mutex_);
  for (auto& s : running_) {
    if (s->key != key) continue;
    // Marked before the stop, so the stopped call sees why it ended.
    s->cancelled = true;
    s->ctx.cancel();
  }
}

}  // namespace taldrove::app
