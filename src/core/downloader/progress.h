#pragma once
// Progress of one file transfer: the byte counter the transfer adds to, and
// the task that reports it to the page four times a second. And progress of a
// whole run (RunProgress): one report over all the files of a sync, the
// client download or an add-on install.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/context/context.h"
#include "core/context/progress_sink.h"
#include "core/events/payloads.h"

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
// reporter outlives the transfer it watches. The counter is also handed to
// the run's progress sink, when the context has one.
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
  ProgressSink* run_ = nullptr;
};

// The report of one run: `event` with the run's own members (`ids`, e.g.
// {"serverId", "r1"}) and the figures of events::RunProgressPayload.
//
//  - doneBytes counts every byte in place: files found good, resumed part
//    files, reused delta chunks and bytes that arrived; the speed counts only
//    the bytes that arrived during this run, averaged over the last
//    `window` (about 3 s), so a resume or a file found in place is no burst.
//  - The first report goes out at begin(), before any byte moves (after
//    beginChecking(): when the first transfer is watched, with the files
//    found in place and its resumed bytes counted, or at the first interval
//    when the check takes longer, or at finish()); then one
//    at most every `interval` while the run lasts (also when nothing moves,
//    so the speed falls during a stall); the last at finish(), at the total.
//  - Each run has an object of its own: nothing carries over to the next.
class RunProgress final : public ProgressSink {
 public:
  // What the run's transfers did besides receiving bytes, for its summary.
  struct Tally {
    int resumedFiles = 0;      // transfers that continued a part file
    int64_t resumedBytes = 0;  // what those part files already held
    int deltaFiles = 0;        // files brought in place as a delta
    int64_t reusedBytes = 0;   // bytes those deltas took from the local files
  };
  using Clock = std::chrono::steady_clock;
  struct Timing {
    Clock::duration interval = std::chrono::milliseconds(250);
    Clock::duration window = std::chrono::seconds(3);
  };
  using Ids = std::vector<std::pair<std::string, std::string>>;

  RunProgress(Context ctx, std::string event, Ids ids, Timing timing);
  RunProgress(const Context& ctx, std::string event, Ids ids)
      : RunProgress(ctx, std::move(event), std::move(ids), {}) {}
  ~RunProgress() override;
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  void begin(int64_t totalBytes, int fileCount) override;
  void beginChecking(int64_t totalBytes, int fileCount) override;
  void startFile(int index, std::string_view path, int64_t size) override;
  void watch(const std::atomic<int64_t>& counter, int64_t counterTotal) override;
  void unwatch() override;
  void resumed(int64_t bytes) override;
  void resumedSideBySide(int files, int64_t bytes) override;
  void deltasSideBySide(int files, int64_t reusedBytes) override;
  void usedDelta(int64_t reusedBytes, int64_t resumedBytes) override;
  void fileDone() override;
  void finish() override;

  Tally tally() const;

 private:
  // The figures now; the caller holds mutex_.
  events::RunProgressPayload figures(Clock::time_point now);
  int64_t movedNow() const;
  // Bytes of the current file in place when its transfer counter is at `counterNow`.
  int64_t credit(int64_t counterNow) const;
  void send(Clock::time_point now);
  void tick();
  void stopTicker();
  void start(int64_t totalBytes, int fileCount, bool sendNow);

  Context ctx_;
  std::string event_;
  Ids ids_;
  Timing timing_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread ticker_;
  bool begun_ = false;
  bool sentAny_ = false;
  bool finished_ = false;
  Clock::time_point lastSent_{};

  int64_t total_ = 0;
  int fileCount_ = 0;
  int fileIndex_ = 0;
  std::string path_;
  int64_t fileSize_ = 0;
  int64_t doneFiles_ = 0;   // bytes of the files complete
  int64_t fileCredit_ = 0;  // bytes of the current file in place, as of its last transfer
  const std::atomic<int64_t>* counter_ = nullptr;
  int64_t counterTotal_ = 0;
  int64_t baseline_ = 0;
  int64_t movedBefore_ = 0;  // bytes that arrived in transfers already ended
  Tally tally_;
  // What the current file's last transfer resumed (the last one counts: a
  // refused resume or a delta that fell back is followed by a fresh one).
  int64_t fileResumed_ = 0;
  void setFileResumed(int64_t bytes);
  // (time, bytes arrived) at each report, back to the start of the window.
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

}  // namespace taldrove::downloader
