#pragma once
// The threads that run authorised calls. Only requests that carry the token
// get here; everything else is answered on the server's polling thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace taldrove::shell {

// A pool that grows up to `maxThreads` and queues up to `maxQueued` more.
class Workers {
 public:
  Workers(size_t maxThreads, size_t maxQueued) : maxThreads_(maxThreads), maxQueued_(maxQueued) {}
  ~Workers() { shutdown(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // False when the pool is full or shut down; `task` did not run.
  bool post(std::function<void()> task);
  // Refuses new tasks, lets the queued and running ones finish, and ends the
  // threads: each task answers a connection the server waits for.
  void shutdown();

 private:
  void loop();
  size_t maxThreads_, maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace taldrove::shell
