/*
 * Queues dropped paths until a handler is subscribed; since each delivery starts its own thread,
 * two drops may reach the handler together or out of order.
 */
#include "app/shell_context.h"

#include <thread>

namespace taldrove::app {

void DropRelay::subscribe(DropHandler handler) {
  std::vector<std::vector<std::string>> held;
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    held.swap(pending_);
  }
  // Done after the lock is released, as deliver takes the same mutex.
  for (auto& paths : held) deliver(std::move(paths));
}

void DropRelay::deliver(std::vector<std::string> paths) {
  DropHandler h;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) {
      pending_.push_back(std::move(paths));
      return;
    }
    h = handler_;
  }
  std::thread([h = std::move(h), p = std::move(paths)]() mutable { h(std::move(p)); }).detach();
}

}  // namespace taldrove::app
