#pragma once
// The transfers the player can stop: each running sync, client download and
// add-on install registers its context under a key ("sync:<realm>",
// "client", "addon:<name>") for as long as it runs, and a cancel of that key
// stops every one of them. Several calls may share a key (two page
// instances syncing one realm); a cancel stops them all.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::app {

class RunningTransfers {
 public:
  struct Slot;

  // Registration for the life of one call.
  class Entry {
   public:
    Entry(RunningTransfers& owner, std::shared_ptr<Slot> slot) : owner_(owner), slot_(std::move(slot)) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // True once a cancel of this entry's key has stopped it.
    bool cancelled() const;

   private:
    RunningTransfers& owner_;
    std::shared_ptr<Slot> slot_;
  };

  std::unique_ptr<Entry> start(std::string key, const Context& ctx);
  // Stops every call running under `key`; nothing happens when none runs.
  void cancel(std::string_view key);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> running_;
};

// Runs `body` under a context of its own registered as `key`. When a cancel
// stopped it and it failed, the error reads "<what> cancelled" with the
// original error kept as its cause.
template <typename T, typename Body>
Result<T> runCancellable(RunningTransfers& transfers, std::string key, std::string_view what, const Context& ctx,
                         Body&& body) {
  auto entry = transfers.start(std::move(key), ctx);
  Result<T> r = body(ctx);
  if (!r && entry->cancelled()) return fail(Error::withCause(std::string(what) + " cancelled", std::move(r).error()));
  return r;
}

}  // namespace taldrove::app
