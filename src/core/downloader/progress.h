#pragma once
// Progress of one file transfer: the byte counter the transfer adds to, and
// the task that reports it to the page four times a second.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/context/context.h"

namespace taldrove::downloader {

// Raised once when a transfer has ended (well or not); stops the reporter.
class DoneSignal {
 public:
  void raise();
  // Waits until raised, `ctx` is done or `until` passes; true when the wait
  // should end for good (raised or context done).
  bool waitUntil(const Context& ctx, std::chrono::steady_clock::time_point until);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool raised_ = false;
};

// Every 250 ms: "download:progress" with the counter, the speed over the last
// tick and this file's percentage. Returns when `done` is raised or `ctx`
// ends; sends no final report.
void progressTicker(const Context& ctx, std::string_view label, const std::atomic<int64_t>& counter, int64_t total,
                    DoneSignal& done);

// progressTicker on a thread of its own for the life of the object, so no
// reporter outlives the transfer it watches.
class ProgressTask {
 public:
  ProgressTask(const Context& ctx, std::string label, const std::atomic<int64_t>& counter, int64_t total);
  ~ProgressTask() { finish(); }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  // Raises the done signal and waits for the reporter to end.
  void finish();

 private:
  DoneSignal done_;
  std::thread thread_;
};

}  // namespace taldrove::downloader
