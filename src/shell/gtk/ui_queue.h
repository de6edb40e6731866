#pragma once
// Hands work from any thread to the GTK thread, first in, first out. One
// queue for everything (replies, events, dialogs) keeps the events of one
// sending thread in order.

#include <deque>
#include <functional>
#include <mutex>

namespace taldrove::shell {

class UiQueue {
 public:
  // Any thread. Never runs `job` at once, also not when called on the GTK
  // thread, so callers may hold their own locks.
  void post(std::function<void()> job);
  // True on the thread that runs the GTK main loop.
  static bool onUiThread();

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace taldrove::shell
