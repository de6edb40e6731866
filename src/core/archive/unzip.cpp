#include "core/archive/unzip.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/archive/zip_reader.h"
#include "core/events/payloads.h"
#include "core/platform/fileio.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::archive {

namespace {

// Small enough to stay in the CPU cache between the read, the checksum and the
// write: a 1 MiB buffer cost twice the system time of this one (800 MiB
// archive, bench/extract), 64 KiB no less than this.
constexpr size_t kCopyBuffer = 256 << 10;

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes one entry. A new name is created exclusively and written; a name
// that exists is written beside it and renamed over it, so an existing file
// (perhaps a hard link into the player's installation) is replaced, never
// written into. A failed entry leaves nothing of itself behind.
Result<void> extractFile(const ZipReader& zr, uint64_t index, const EntryInfo& info, const std::string& target,
                         std::string& buffer) {
  auto existing = TRY(platform::pathInfo(target, false));
  if (existing.exists) {
    if (existing.isDir) return failSys("open " + target, EISDIR);
    // A file its owner may not write is kept, as writing into it would fail.
    if (existing.isRegular && !(existing.perm & 0200)) return failSys("open " + target, EACCES);
  }
  std::optional<platform::OutFile> out;
  bool aside = existing.exists;
  if (!aside) {
    auto created = platform::OutFile::createExclusive(target, info.perm);
    if (created) {
      out.emplace(std::move(*created));
    } else if (created.error().errnum() == EEXIST) {
      aside = true;  // another extraction got there first
    } else {
      return fail(std::move(created).error());
    }
  }
  if (aside) out.emplace(TRY(platform::OutFile::createUnique(parentOf(target), ".taldrove-", ".tmp", info.perm)));
  auto written = zr.read(index, info, buffer, [&](std::string_view block) { return out->write(block); });
  if (written) written = out->close();
  if (written && aside) written = platform::rename(out->path(), target);
  if (!written) {
    (void)out->close();
    (void)platform::removeFile(out->path());
    return written;
  }
  return {};
}

// What one thread needs to unpack file entries: a reader of its own (a
// libzip handle must not be shared between threads), a buffer, and the last
// folder it made, since entries of one folder tend to follow each other.
class Copier {
 public:
  explicit Copier(ZipReader reader) : reader_(std::move(reader)) {}

  Result<void> run(uint64_t index, const EntryInfo& info, const std::string& target) {
    if (buffer_.empty()) buffer_.resize(kCopyBuffer);
    std::string parent = parentOf(target);
    if (parent != lastParent_) {
      TRY(platform::mkdirAll(parent, 0755));
      lastParent_ = parent;
    }
    return extractFile(reader_, index, info, target, buffer_);
  }

 private:
  ZipReader reader_;
  std::string buffer_;
  std::string lastParent_;
};

void reportProgress(const Context& ctx, std::string_view label, const std::string& name, uint64_t handled,
                    uint64_t count) {
  double pct = static_cast<double>(handled) / static_cast<double>(count) * 100;
  ctx.emit(events::kStatusMessage,
           std::string(label) + ": " + std::to_string(static_cast<int64_t>(std::trunc(pct))) + "%...");
  ctx.emit(events::kDownloadProgress, events::ProgressPayload{name, static_cast<int64_t>(handled),
                                                              static_cast<int64_t>(count), 0, pct});
}

// Runs file entries on worker threads while the calling thread walks the
// archive, yet keeps what the caller sees sequential: entries complete in
// archive order as far as events and errors go, the first failing entry in
// that order is the one reported, and every entry before it is on disk.
// With no workers each entry runs on the calling thread at once.
class Extraction {
 public:
  Extraction(const Context& ctx, std::string_view label, uint64_t count, const std::string& archivePath,
             ZipReader reader, unsigned workers)
      : ctx_(ctx), label_(label), count_(count), slots_(count) {
    // Each worker gets its reader from here: opening reads the archive's
    // directory, and one that cannot be opened is better found before any
    // thread starts (the run then stays on the calling thread).
    std::vector<ZipReader> readers;
    for (unsigned w = 0; w < workers; ++w) {
      auto r = ZipReader::open(archivePath);
      if (!r) break;
      readers.push_back(std::move(*r));
    }
    if (readers.size() < workers || workers == 0) {
      inline_.emplace(std::move(reader));
      return;
    }
    window_ = 4 * workers;
    for (auto& r : readers) {
      threads_.emplace_back([this, copier = Copier(std::move(r))]() mutable { work(copier); });
    }
  }

  ~Extraction() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // An entry failed: nothing more is started.
  bool stopped() const { return firstError_.has_value(); }

  void folder(const std::string& target) {
    // A folder at (or inside) a file still being written waits for it, so
    // the outcome is the one the archive order gives.
    if (conflicts(target, false)) drain();
    // A folder that cannot be made is not fatal: a file needing it fails later.
    (void)platform::mkdirAll(target, 0777);
  }

  void file(uint64_t index, const EntryInfo& info, std::string name, std::string target) {
    if (conflicts(target, true)) drain();
    if (stopped()) return;
    Slot& slot = slots_[index];
    slot.info = &info;
    slot.name = std::move(name);
    slot.target = std::move(target);
    if (inline_) {
      slot.outcome = inline_->run(index, info, slot.target);
      slot.done = true;
      inflight_.push_back(index);
      settleFront();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(index);
    }
    workCv_.notify_one();
    inflight_.push_back(index);
    while (inflight_.size() >= window_ && !stopped()) settleFront();
  }

  // Waits for every started entry; the first error in archive order, if any,
  // else `later` (the reason the walk stopped early, if it did).
  Result<void> finish(std::optional<Error> later) {
    drain();
    if (firstError_) return fail(std::move(*firstError_));
    if (later) return fail(std::move(*later));
    return {};
  }

 private:
  struct Slot {
    const EntryInfo* info = nullptr;
    std::string name;    // without the common root, for events
    std::string target;
    bool done = false;   // guarded by mutex_ while workers run
    Result<void> outcome;
  };

  void work(Copier& copier) {
    for (;;) {
      uint64_t index;
      {
        std::unique_lock lock(mutex_);
        workCv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        index = queue_.front();
        queue_.pop_front();
      }
      Slot& slot = slots_[index];
      auto outcome = copier.run(index, *slot.info, slot.target);
      {
        std::lock_guard lock(mutex_);
        slot.outcome = std::move(outcome);
        slot.done = true;
      }
      doneCv_.notify_all();
    }
  }

  // Same path, or one inside the other (for folders: only the folder at or
  // inside a file being written).
  bool conflicts(const std::string& target, bool isFile) const {
    for (uint64_t i : inflight_) {
      const std::string& other = slots_[i].target;
      if (other == target) return true;
      if (target.size() > other.size() && target.starts_with(other) && target[other.size()] == '/') return true;
      if (isFile && other.size() > target.size() && other.starts_with(target) && other[target.size()] == '/') {
        return true;
      }
    }
    return false;
  }

  // Completes the oldest started entry: waits for it, then reports it.
  void settleFront() {
    uint64_t index = inflight_.front();
    Slot& slot = slots_[index];
    if (!inline_) {
      std::unique_lock lock(mutex_);
      doneCv_.wait(lock, [&] { return slot.done; });
    }
    inflight_.pop_front();
    if (stopped()) return;
    if (!slot.outcome) {
      firstError_ = std::move(slot.outcome).error();
      return;
    }
    if (index % 10 == 0 || index == count_ - 1) reportProgress(ctx_, label_, slot.name, index + 1, count_);
  }

  void drain() {
    while (!inflight_.empty()) settleFront();
  }

  const Context& ctx_;
  std::string_view label_;
  uint64_t count_;
  std::vector<Slot> slots_;
  std::optional<Copier> inline_;
  size_t window_ = 1;
  std::deque<uint64_t> inflight_;  // started, not yet settled; archive order
  std::optional<Error> firstError_;

  std::mutex mutex_;
  std::condition_variable workCv_, doneCv_;
  std::deque<uint64_t> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Threads pay off only when there is much to write: add-ons stay on the
// calling thread, a game client gets one worker per core (up to four).
unsigned chooseWorkers(const std::vector<EntryInfo>& entries) {
  uint64_t bytes = 0, files = 0;
  for (const auto& e : entries) {
    if (e.isDir) continue;
    bytes += e.size;
    ++files;
  }
  unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2 || files < 2 || bytes < (uint64_t{64} << 20)) return 0;
  return std::min(cores, 4u);
}

}  // namespace

std::string commonRoot(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  const std::string& first = names.front();
  auto slash = first.find('/');
  if (slash == std::string::npos || slash == 0) return "";
  std::string top = first.substr(0, slash);
  std::string candidate = top + "/";
  for (const auto& n : names) {
    if (n == top || n.starts_with(candidate)) continue;
    return "";
  }
  return candidate;
}

Result<std::vector<std::string>> entryNames(const std::string& archivePath) {
  auto zr = TRY(ZipReader::open(archivePath));
  std::vector<std::string> names;
  names.reserve(zr.count());
  for (uint64_t i = 0; i < zr.count(); ++i) names.push_back(TRY(zr.entry(i)).name);
  return names;
}

Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest,
                   std::string_view label) {
  return unzip(ctx, archivePath, dest, label, UnzipOptions{});
}

Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest,
                   std::string_view label, const UnzipOptions& options) {
  auto zr = TRY(ZipReader::open(archivePath));
  const uint64_t count = zr.count();
  std::vector<EntryInfo> entries;
  entries.reserve(count);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    entries.push_back(TRY(zr.entry(i)));
    names.push_back(entries.back().name);
  }
  const std::string root = commonRoot(names);
  const std::string cleanDest = platform::clean(dest);
  const std::string guard = cleanDest.ends_with('/') ? cleanDest : cleanDest + "/";

  unsigned workers = options.workers < 0 ? chooseWorkers(entries) : static_cast<unsigned>(options.workers);
  Extraction run(ctx, label, count, archivePath, std::move(zr), workers);
  std::optional<Error> stop;
  for (uint64_t i = 0; i < count && !run.stopped(); ++i) {
    if (auto c = ctx.err(); !c) {
      stop = std::move(c).error();
      break;
    }
    const EntryInfo& e = entries[i];
    std::string name = e.name.starts_with(root) ? e.name.substr(root.size()) : e.name;
    if (name.empty()) continue;
    std::string target = platform::join({dest, platform::fromSlash(name)});
    if (!target.starts_with(guard)) {
      stop = Error(target + ": illegal file path");
      break;
    }
    if (e.isDir) {
      run.folder(target);
    } else {
      run.file(i, e, std::move(name), std::move(target));
    }
  }
  return run.finish(std::move(stop));
}

}  // namespace taldrove::archive
