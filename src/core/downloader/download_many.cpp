#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/downloader/connections.h"
#include "core/downloader/downloader.h"
#include "core/events/payloads.h"

namespace taldrove::downloader {

namespace {

// Transfers running side by side, shown to the run's progress as one
// stretch of it: the run watches one counter, the sum of theirs. What a
// transfer finds in place when it begins (a resumed part file) is added to
// the sum through the other of two counters, handed over at that moment, so
// the run counts it as done but not as speed. A transfer's counter is
// registered and released on its own thread (ProgressTask does both there).
class SideBySide final : public ProgressSink {
 public:
  SideBySide(ProgressSink* run, int64_t total) : run_(run), total_(total) {
    poller_ = std::thread([this] { poll(); });
  }
  ~SideBySide() override {
    // A batch that failed or was cancelled never reached done(): the run
    // must stop reading this object's counters before they go.
    {
      std::lock_guard lock(mutex_);
      if (started_) run_->unwatch();
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    poller_.join();
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  void begin(int64_t, int) override {}
  void startFile(int index, std::string_view path, int64_t size) override {
    std::lock_guard lock(mutex_);
    lanes_[std::this_thread::get_id()] = Lane{std::max<int64_t>(size, 0), 0};
    // The run names the file begun last; its stretch stays the whole batch.
    // It watches the sum once the first transfer has handed over its
    // counter, so its first look counts what that transfer resumed.
    run_->startFile(index, path, total_);
    started_ = true;
  }
  void watch(const std::atomic<int64_t>& counter, int64_t) override {
    std::lock_guard lock(mutex_);
    handOver([&] {
      // A transfer that follows another of the same file (a delta that fell
      // back, a refused resume) starts that file's count again.
      Lane& lane = lanes_[std::this_thread::get_id()];
      ended_ -= lane.counted;
      lane.counted = 0;
      live_[std::this_thread::get_id()] = &counter;
    });
  }
  // Kept per transfer (the last word of each counts) and told to the run
  // as the batch's when the batch is over.
  void resumed(int64_t bytes) override {
    std::lock_guard lock(mutex_);
    resumed_[std::this_thread::get_id()] = bytes;
  }
  void unwatch() override {
    std::lock_guard lock(mutex_);
    auto it = live_.find(std::this_thread::get_id());
    if (it == live_.end()) return;
    const int64_t bytes = it->second->load(std::memory_order_relaxed);
    ended_ += bytes;
    lanes_[std::this_thread::get_id()].counted += bytes;
    live_.erase(it);
    if (auto r = resumed_.find(std::this_thread::get_id()); r != resumed_.end()) {
      if (r->second > 0) {
        ++resumedFiles_;
        resumedBytes_ += r->second;
      }
      resumed_.erase(r);
    }
    sums_[active_].store(sumLocked());
  }
  // A file brought as a delta (its transfer has ended): what it took from
  // the local file or a stopped attempt is in place, not speed, so the file
  // counts its whole size. Kept for the run's summary at the end.
  void usedDelta(int64_t reusedBytes, int64_t resumedBytes) override {
    std::lock_guard lock(mutex_);
    handOver([&] {
      Lane& lane = lanes_[std::this_thread::get_id()];
      const int64_t rest = std::max<int64_t>(lane.size - lane.counted, 0);
      ended_ += rest;
      lane.counted += rest;
    });
    ++deltaFiles_;
    reusedBytes_ += std::max<int64_t>(reusedBytes, 0);
    if (resumedBytes > 0) {
      ++resumedFiles_;
      resumedBytes_ += resumedBytes;
    }
  }
  void fileDone() override {}
  void finish() override {}

  // The batch is over: the run's stretch is complete.
  void done() {
    std::lock_guard lock(mutex_);
    if (started_) run_->fileDone();
    started_ = false;
    run_->resumedSideBySide(resumedFiles_, resumedBytes_);
    run_->deltasSideBySide(deltaFiles_, reusedBytes_);
    resumedFiles_ = 0;
    resumedBytes_ = 0;
    deltaFiles_ = 0;
    reusedBytes_ = 0;
  }

 private:
  // Changes what the sum holds without counting the change as speed: the
  // run reads the old counter once more as it lets go (up to date), then
  // watches the other one, which starts at the new sum.
  template <typename Change>
  void handOver(Change change) {
    const int64_t before = sumLocked();
    sums_[active_].store(before);
    change();
    active_ ^= 1;
    sums_[active_].store(sumLocked());
    if (started_) run_->watch(sums_[active_], total_);
  }

  int64_t sumLocked() const {
    int64_t s = ended_;
    for (const auto& [id, c] : live_) s += c->load(std::memory_order_relaxed);
    return s;
  }
  void poll() {
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; }))
      sums_[active_].store(sumLocked());
  }

  ProgressSink* run_;
  const int64_t total_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool started_ = false;
  std::map<std::thread::id, const std::atomic<int64_t>*> live_;
  int64_t ended_ = 0;
  std::map<std::thread::id, int64_t> resumed_;
  int resumedFiles_ = 0;
  int64_t resumedBytes_ = 0;
  int deltaFiles_ = 0;
  int64_t reusedBytes_ = 0;
  // Per worker: the size of the file it brings and the bytes of that file
  // in the sum so far.
  struct Lane {
    int64_t size = 0;
    int64_t counted = 0;
  };
  std::map<std::thread::id, Lane> lanes_;
  std::atomic<int64_t> sums_[2]{};
  int active_ = 0;
  std::thread poller_;
};

}  // namespace

Result<void> Downloader::bring(const Context& ctx, const Job& job, int ofTotal) const {
  if (job.tryFirst) {
    // Two jobs may share a destination (two paths, one content): the second
    // waits here and then finds the file good, as downloadTo's would.
    auto held = TRY(locks_->acquire(ctx, job.dest));
    if (verifyHash(job.dest, job.file->sha256, ctx).match) {
      ctx.emit(events::kDownloadDone, events::DonePayload{job.file->path});
      return {};
    }
    TRY(ctx.err());
    if (job.tryFirst(ctx)) {
      ctx.emit(events::kDownloadDone, events::DonePayload{job.file->path});
      return {};
    }
  }
  return downloadTo(ctx, job.dest, *job.file, job.index, ofTotal);
}

Result<void> Downloader::downloadMany(const Context& ctx, const std::vector<Job>& jobs, int ofTotal,
                                      const std::function<Result<void>(const Job&)>& then) const {
  if (jobs.empty()) return {};
  std::shared_ptr<SideBySide> side;
  Context run = ctx.withCancel();
  if (ProgressSink* sink = ctx.progress()) {
    int64_t total = 0;
    for (const auto& j : jobs) total += std::max<int64_t>(j.file->size, 0);
    side = std::make_shared<SideBySide>(sink, total);
    run = run.withProgress(side);
  }

  std::atomic<size_t> next{0};
  std::mutex errorMutex;
  std::optional<Error> firstError;
  auto worker = [&] {
    for (;;) {
      if (run.done()) return;
      const size_t k = next.fetch_add(1);
      if (k >= jobs.size()) return;
      const Job& job = jobs[k];
      if (side) side->startFile(job.index, job.file->path, job.file->size);
      auto r = bring(run, job, ofTotal);
      if (r && then) r = then(job);
      if (r) continue;
      std::lock_guard lock(errorMutex);
      // The others stop because of this one: only the first failure is theirs.
      if (firstError) return;
      ctx.emit(events::kDownloadError, events::ErrorPayload{job.file->path, r.error().message()});
      firstError = std::move(r).error();
      run.cancel();
      return;
    }
  };
  {
    const size_t workers = std::min<size_t>(jobs.size(), static_cast<size_t>(conns_->limit()));
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
  }
  if (firstError) return fail(std::move(*firstError));
  // A cancel of the caller's context that ended the workers between files.
  TRY(ctx.err());
  if (side) side->done();
  return {};
}

}  // namespace taldrove::downloader
