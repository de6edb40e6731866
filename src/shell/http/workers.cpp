#include "shell/http/workers.h"

namespace taldrove::shell {

bool Workers::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // A call may run for long (a realm's sync), so a new one starts a thread
  // rather than wait behind it, up to the pool's size.
  if (queue_.size() >= idle_) {
    if (threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { loop(); });
    } else if (queue_.size() >= maxQueued_) {
      return false;
    }
  }
  queue_.push_back(std::move(task));
  wake_.notify_one();
  return true;
}

void Workers::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ && queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void Workers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

}  // namespace taldrove::shell
