#include "core/downloader/running_digest.h"

#include <algorithm>
#include <chrono>

#include "core/digest/sha256.h"

namespace taldrove::downloader {

namespace {
constexpr size_t kReadBlock = 1 << 20;
// Wake-ups from writers may be missed (they do not take the lock); this
// bounds the delay that costs.
constexpr std::chrono::milliseconds kRecheck{2};
}  // namespace

RunningDigest::RunningDigest(const platform::File& part, std::vector<ByteRange> ranges, int64_t size)
    : part_(part),
      ranges_(std::move(ranges)),
      size_(size),
      written_(std::make_unique<std::atomic<int64_t>[]>(ranges_.size())),
      ended_(std::make_unique<std::atomic<bool>[]>(ranges_.size())) {
  for (size_t i = 0; i < ranges_.size(); ++i) {
    written_[i].store(ranges_[i].first);
    ended_[i].store(false);
  }
  thread_ = std::thread([this] { run(); });
}

RunningDigest::~RunningDigest() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void RunningDigest::wrote(size_t i, int64_t end) {
  if (end > ranges_[i].end) outside_.store(true);
  written_[i].store(end, std::memory_order_release);
  cv_.notify_one();
}

void RunningDigest::ended(size_t i) {
  ended_[i].store(true, std::memory_order_release);
  cv_.notify_one();
}

void RunningDigest::stop() {
  stop_.store(true);
  cv_.notify_one();
}

std::optional<std::string> RunningDigest::result() {
  if (thread_.joinable()) thread_.join();
  if (stop_.load() || outside_.load()) return std::nullopt;
  // Something else changed the file's length: only a full read can tell.
  auto len = part_.length();
  if (!len || *len != size_) return std::nullopt;
  return digest_;
}

void RunningDigest::run() {
  digest::Sha256 sha;
  std::vector<char> buf(kReadBlock);
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const int64_t rangeEnd = ranges_[i].end;
    int64_t pos = ranges_[i].first;
    for (;;) {
      if (stop_.load() || outside_.load()) return;
      // Ended first: once it is seen, every write of the range is visible.
      bool done = ended_[i].load(std::memory_order_acquire);
      int64_t target = done ? rangeEnd : std::min(written_[i].load(std::memory_order_acquire), rangeEnd);
      if (pos < target) {
        size_t want = static_cast<size_t>(std::min<int64_t>(target - pos, static_cast<int64_t>(buf.size())));
        auto n = part_.readAt(buf.data(), want, pos);
        if (!n || *n == 0) return;  // unreadable or shorter than sized: no digest
        sha.update(std::string_view(buf.data(), *n));
        pos += static_cast<int64_t>(*n);
        continue;
      }
      if (done) break;
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, kRecheck, [&] { return stop_.load() || ended_[i].load() || written_[i].load() > pos; });
    }
  }
  // A digest the library failed to finish is withheld like any other doubt.
  if (auto hex = sha.finishHex()) digest_ = std::move(*hex);
}

}  // namespace taldrove::downloader
