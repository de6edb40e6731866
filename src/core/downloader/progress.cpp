#include "core/downloader/progress.h"

#include <algorithm>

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
    p.file = std::string(label);
    p.downloaded = count;
    p.total = total;
    // The speed over one tick, scaled to a second.
    p.bytesPerSec = static_cast<int64_t>(static_cast<double>(count - last) * 4.0);
    p.overallPct = total > 0 ? static_cast<double>(count) / static_cast<double>(total) * 100.0 : 0.0;
    ctx.emit(events::kDownloadProgress, p);
    last = count;
  }
}

ProgressTask::ProgressTask(const Context& ctx, std::string label, const std::atomic<int64_t>& counter, int64_t total)
    : thread_([this, ctx, label = std::move(label), &counter, total] {
        progressTicker(ctx, label, counter, total, done_);
      }),
      run_(ctx.progress()) {
  if (run_) run_->watch(counter, total);
}

void ProgressTask::finish() {
  done_.raise();
  if (thread_.joinable()) thread_.join();
  if (run_) run_->unwatch();
  run_ = nullptr;
}

RunProgress::RunProgress(Context ctx, std::string event, Ids ids, Timing timing)
    : ctx_(std::move(ctx)), event_(std::move(event)), ids_(std::move(ids)), timing_(timing) {}

RunProgress::~RunProgress() { stopTicker(); }

void RunProgress::stopTicker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable() && ticker_.get_id() != std::this_thread::get_id()) ticker_.join();
}

void RunProgress::begin(int64_t totalBytes, int fileCount) { start(totalBytes, fileCount, true); }

void RunProgress::beginChecking(int64_t totalBytes, int fileCount) { start(totalBytes, fileCount, false); }

void RunProgress::start(int64_t totalBytes, int fileCount, bool sendNow) {
  std::lock_guard lock(mutex_);
  if (begun_) return;
  begun_ = true;
  total_ = std::max<int64_t>(totalBytes, 0);
  fileCount_ = std::max(fileCount, 0);
  auto now = Clock::now();
  samples_.emplace_back(now, 0);
  if (sendNow)
    send(now);
  else
    lastSent_ = now;  // the ticker's first report comes one interval on
  ticker_ = std::thread([this] { tick(); });
}

void RunProgress::startFile(int index, std::string_view path, int64_t size) {
  std::lock_guard lock(mutex_);
  fileIndex_ = index;
  path_ = std::string(path);
  fileSize_ = std::max<int64_t>(size, 0);
  fileCredit_ = 0;
  fileResumed_ = 0;
}

void RunProgress::setFileResumed(int64_t bytes) {
  if (fileResumed_ > 0) {
    --tally_.resumedFiles;
    tally_.resumedBytes -= fileResumed_;
  }
  fileResumed_ = std::max<int64_t>(bytes, 0);
  if (fileResumed_ > 0) {
    ++tally_.resumedFiles;
    tally_.resumedBytes += fileResumed_;
  }
}

void RunProgress::watch(const std::atomic<int64_t>& counter, int64_t counterTotal) {
  std::lock_guard lock(mutex_);
  if (counter_) movedBefore_ = movedNow();
  counter_ = &counter;
  counterTotal_ = counterTotal;
  baseline_ = counter.load(std::memory_order_relaxed);
  // The first report of a run that checked first: before this transfer
  // moves a byte, with what is already there.
  if (begun_ && !sentAny_ && !finished_) send(Clock::now());
}

void RunProgress::resumed(int64_t bytes) {
  std::lock_guard lock(mutex_);
  setFileResumed(bytes);
}

void RunProgress::resumedSideBySide(int files, int64_t bytes) {
  std::lock_guard lock(mutex_);
  tally_.resumedFiles += std::max(files, 0);
  tally_.resumedBytes += std::max<int64_t>(bytes, 0);
}

void RunProgress::deltasSideBySide(int files, int64_t reusedBytes) {
  std::lock_guard lock(mutex_);
  tally_.deltaFiles += std::max(files, 0);
  tally_.reusedBytes += std::max<int64_t>(reusedBytes, 0);
}

void RunProgress::usedDelta(int64_t reusedBytes, int64_t resumedBytes) {
  std::lock_guard lock(mutex_);
  // A delta's counter starts with its header, not with resumed bytes.
  setFileResumed(resumedBytes);
  ++tally_.deltaFiles;
  tally_.reusedBytes += std::max<int64_t>(reusedBytes, 0);
}

RunProgress::Tally RunProgress::tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

void RunProgress::unwatch() {
  std::lock_guard lock(mutex_);
  if (!counter_) return;
  const int64_t moved = movedNow();
  const int64_t now = counter_->load(std::memory_order_relaxed);
  // What the ended transfer left in place counts until the file is done (a
  // failed transfer's part file stays for the next attempt).
  fileCredit_ = credit(now);
  movedBefore_ = moved;
  counter_ = nullptr;
}

void RunProgress::fileDone() {
  std::lock_guard lock(mutex_);
  // A file of unknown size is as large as what arrived.
  int64_t bytes = fileSize_;
  if (bytes <= 0) bytes = counter_ ? credit(counter_->load(std::memory_order_relaxed)) : fileCredit_;
  if (counter_) {
    movedBefore_ = movedNow();
    counter_ = nullptr;
  }
  doneFiles_ += bytes;
  fileCredit_ = 0;
  fileSize_ = 0;
}

void RunProgress::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!begun_ || finished_) return;
    // A run that found everything in place still has a first report.
    if (!sentAny_) send(Clock::now());
    finished_ = true;
    if (counter_) {
      movedBefore_ = movedNow();
      counter_ = nullptr;
    }
    fileCredit_ = 0;
    // A run that did not know its total knows it now.
    if (total_ > 0)
      doneFiles_ = total_;
    else
      total_ = doneFiles_;
    send(Clock::now());
  }
  stopTicker();
}

int64_t RunProgress::credit(int64_t counterNow) const {
  counterNow = std::max<int64_t>(counterNow, 0);
  const int64_t size = fileSize_ > 0 ? fileSize_ : counterTotal_;
  if (size <= 0) return counterNow;  // no length known: what arrived
  if (counterTotal_ <= 0) return std::min(counterNow, size);
  // A delta's counter runs over the bytes it fetches, not over the file:
  // what is still to come is what the file lacks.
  return std::clamp<int64_t>(size - (counterTotal_ - counterNow), 0, size);
}

int64_t RunProgress::movedNow() const {
  if (!counter_) return movedBefore_;
  return movedBefore_ + std::max<int64_t>(counter_->load(std::memory_order_relaxed) - baseline_, 0);
}

events::RunProgressPayload RunProgress::figures(Clock::time_point now) {
  events::RunProgressPayload p;
  p.ids = ids_;
  int64_t current = fileCredit_;
  if (counter_) current = credit(counter_->load(std::memory_order_relaxed));
  p.totalBytes = total_;
  // Without a total (a server that names no length) done is not capped.
  p.doneBytes = total_ > 0 ? std::min(doneFiles_ + current, total_) : doneFiles_ + current;
  p.fileIndex = fileIndex_;
  p.fileCount = fileCount_;
  p.path = path_;

  const int64_t moved = movedNow();
  samples_.emplace_back(now, moved);
  // The oldest sample kept is the last one at or before the window's start.
  while (samples_.size() > 2 && samples_[1].first <= now - timing_.window) samples_.pop_front();
  const auto& [since, movedThen] = samples_.front();
  const double seconds = std::chrono::duration<double>(now - since).count();
  // Below a tenth of a second a rate says nothing yet.
  if (seconds >= 0.1) p.bytesPerSec = static_cast<int64_t>(static_cast<double>(moved - movedThen) / seconds);
  const int64_t left = p.totalBytes - p.doneBytes;
  if (finished_ || (total_ > 0 && left == 0))
    p.etaSeconds = 0;
  else if (total_ > 0 && p.bytesPerSec > 0)
    p.etaSeconds = (left + p.bytesPerSec - 1) / p.bytesPerSec;
  return p;
}

void RunProgress::send(Clock::time_point now) {
  ctx_.emit(event_, figures(now));
  lastSent_ = now;
  sentAny_ = true;
}

void RunProgress::tick() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = lastSent_ + timing_.interval;
    cv_.wait_until(lock, next, [&] { return stopping_ || finished_; });
    if (stopping_ || finished_ || ctx_.done()) return;
    auto now = Clock::now();
    if (now - lastSent_ < timing_.interval) continue;
    send(now);
  }
}

}  // namespace taldrove::downloader
