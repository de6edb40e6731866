#include "core/archive/unzip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <ranges>
#include <thread>
#include <unordered_set>

#include "core/archive/zip_reader.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::archive {

namespace {

// Small enough to stay in the CPU cache between the read, the checksum and the
// write: a 1 MiB buffer cost twice the system time of this one (800 MiB
// archive, bench/extract), 64 KiB no less than this.
constexpr size_t kCopyBuffer = 256 << 10;

// Writes one file entry under a new unique name beside its target; it
// becomes the target only when the entry's turn comes in archive order
// (Extraction::settleFront commits it). An existing file at the target
// (perhaps a hard link into the player's installation) is thus replaced,
// never written into, and a failed entry leaves nothing of itself behind.
Result<platform::NewFile> writeAside(const ZipReader& zr, uint64_t index, const EntryInfo& info,
                                     const std::string& target, std::string& buffer) {
  if (auto existing = platform::fileInfo(target, platform::Links::noFollow)) {
    if (existing->isDir) return failSys("open " + target, EISDIR);
    // A file its owner may not write is kept, as writing into it would fail.
    if (existing->isRegular && !(existing->perm & 0200)) return failSys("open " + target, EACCES);
  } else if (!existing.error().notExist()) {
    return fail(std::move(existing).error());
  }
  auto out = TRY(platform::NewFile::create(target, info.perm));
  TRY(zr.read(index, info, buffer, [&](std::string_view block) { return out.file().write(block); }));
  TRY(out.file().close());
  return out;
}

// What one thread needs to unpack file entries: a reader of its own (a
// libzip handle must not be shared between threads) and a buffer.
class Copier {
 public:
  explicit Copier(ZipReader reader) : reader_(std::move(reader)) {}

  Result<platform::NewFile> run(uint64_t index, const EntryInfo& info, const std::string& target) {
    if (buffer_.empty()) buffer_.resize(kCopyBuffer);
    return writeAside(reader_, index, info, target, buffer_);
  }

 private:
  ZipReader reader_;
  std::string buffer_;
};

// The folders a run creates, each noted with the entry it was made for, so
// that a failure can take back those of the failing entry and the ones after
// it. Used on the calling thread only, in archive order.
class Folders {
 public:
  // Creates `dir` and its missing ancestors (with `mode`) for entry `index`.
  Result<void> make(const std::string& dir, unsigned mode, uint64_t index) {
    std::vector<std::string> missing;
    for (std::string p = dir; !known_.contains(p);) {
      auto info = platform::fileInfo(p);
      if (info) {
        if (!info->isDir) return failSys("mkdir " + p, ENOTDIR);
        known_.insert(p);
        break;
      }
      if (!info.error().notExist()) return fail(std::move(info).error());
      missing.push_back(p);
      std::string up = platform::parent(p);
      if (up == p) break;
      p = std::move(up);
    }
    for (const auto& folder : std::views::reverse(missing)) {
      TRY(platform::mkdirAll(folder, mode));
      known_.insert(folder);
      made_.emplace_back(index, folder);
    }
    return {};
  }

  // Removes, deepest first, the folders made for entry `index` and later ones
  // that are still empty.
  void undoFrom(uint64_t index) {
    while (!made_.empty() && made_.back().first >= index) {
      (void)platform::remove(made_.back().second);  // fails, and stays, when not empty
      made_.pop_back();
    }
  }

 private:
  std::unordered_set<std::string> known_;
  std::vector<std::pair<uint64_t, std::string>> made_;  // in creation order
};

void reportProgress(const Context& ctx, std::string_view label, const std::string& name, uint64_t handled,
                    uint64_t count) {
  double pct = static_cast<double>(handled) / static_cast<double>(count) * 100;
  ctx.emit(events::kStatusMessage,
           std::string(label) + ": " + std::to_string(static_cast<int64_t>(std::trunc(pct))) + "%...");
  ctx.emit(events::kDownloadProgress,
           events::ProgressPayload{name, static_cast<int64_t>(handled), static_cast<int64_t>(count), 0, pct});
}

// Runs file entries on worker threads while the calling thread walks the
// archive, yet keeps what the caller and the disk see sequential: workers
// only write entries under temporary names; the calling thread gives each
// its real name in archive order, sends its events, and stops at the first
// failing entry, so nothing after that entry appears (a worker that ran
// ahead has its file removed, and folders made for later entries go too).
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
    window_ = size_t{4} * workers;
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
  bool stopped() const { return firstError_.has_value() || failedFloor_.load() != kNone; }

  void folder(uint64_t index, const std::string& target) {
    // A folder at (or inside) a file still being written waits for it, so
    // the outcome is the one the archive order gives.
    if (conflicts(target, false)) drain();
    if (stopped()) return;
    // A folder that cannot be made is not fatal: a file needing it fails later.
    (void)folders_.make(target, 0777, index);
  }

  void file(uint64_t index, const EntryInfo& info, std::string name, std::string target) {
    if (conflicts(target, true)) drain();
    if (stopped()) return;
    Slot& slot = slots_[index];
    slot.info = &info;
    slot.name = std::move(name);
    slot.target = std::move(target);
    inflight_.push_back(index);
    if (auto made = folders_.make(platform::parent(slot.target), 0755, index); !made) {
      slot.outcome.emplace(fail(std::move(made).error()));
      slot.done = true;
      drain();
      return;
    }
    if (inline_) {
      slot.outcome.emplace(inline_->run(index, info, slot.target));
      slot.done = true;
      settleFront();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(index);
    }
    workCv_.notify_one();
    while (inflight_.size() >= window_ && !stopped()) settleFront();
  }

  // Waits for every started entry; the first error in archive order, if any,
  // else `later` (the reason the walk stopped early, if it did).
  Result<void> finish(std::optional<Error> later) {
    drain();
    if (firstError_) {
      folders_.undoFrom(failedAt_);
      return fail(std::move(*firstError_));
    }
    if (later) return fail(std::move(*later));
    return {};
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  struct Slot {
    const EntryInfo* info = nullptr;
    std::string name;   // without the common root, for events
    std::string target;
    bool done = false;  // guarded by mutex_ while workers run
    // The entry written under its temporary name, or why it was not.
    std::optional<Result<platform::NewFile>> outcome;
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
      Result<platform::NewFile> outcome = fail("skipped after an earlier failure");
      // An entry after a failed one is never settled: no need to write it.
      if (index < failedFloor_.load()) {
        outcome = copier.run(index, *slot.info, slot.target);
        if (!outcome) lowerFloor(index);
      }
      {
        std::lock_guard lock(mutex_);
        slot.outcome = std::move(outcome);
        slot.done = true;
      }
      doneCv_.notify_all();
    }
  }

  void lowerFloor(uint64_t index) {
    uint64_t floor = failedFloor_.load();
    while (index < floor && !failedFloor_.compare_exchange_weak(floor, index)) {
    }
  }

  // Same path, or one inside the other (for folders: only the folder at or
  // inside a file being written).
  bool conflicts(const std::string& target, bool isFile) const {
    return std::ranges::any_of(inflight_, [&](uint64_t i) {
      const std::string& other = slots_[i].target;
      return other == target ||
             (target.size() > other.size() && target.starts_with(other) && target[other.size()] == '/') ||
             (isFile && other.size() > target.size() && other.starts_with(target) && other[target.size()] == '/');
    });
  }

  // Completes the oldest started entry: waits for it, then gives it its name
  // and reports it, or, after a failure, takes it back.
  void settleFront() {
    uint64_t index = inflight_.front();
    Slot& slot = slots_[index];
    if (!inline_) {
      std::unique_lock lock(mutex_);
      doneCv_.wait(lock, [&] { return slot.done; });
    }
    inflight_.pop_front();
    // Taken out of the slot, so a file not committed is removed here. The
    // worker (or the inline copy) sets the outcome before it marks the slot done.
    Result<platform::NewFile> outcome = std::move(*slot.outcome);
    slot.outcome.reset();
    if (firstError_) return;
    Result<void> named;
    if (outcome) {
      named = outcome->commit();
    } else {
      named = fail(std::move(outcome).error());
    }
    if (!named) {
      firstError_ = std::move(named).error();
      failedAt_ = index;
      lowerFloor(index);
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
  uint64_t failedAt_ = kNone;
  Folders folders_;
  // The lowest entry known to have failed (on any thread): nothing after it
  // needs writing.
  std::atomic<uint64_t> failedFloor_{kNone};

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

namespace {

// Where a name (without the common root) lands below `dest`, or the error
// when it would land outside.
Result<std::string> guardedTarget(const std::string& dest, const std::string& name) {
  const std::string cleanDest = platform::clean(dest);
  const std::string guard = cleanDest.ends_with('/') ? cleanDest : cleanDest + "/";
  std::string target = platform::join({dest, platform::fromSlash(name)});
  if (!target.starts_with(guard)) return fail(target + ": illegal file path");
  return target;
}

}  // namespace

Result<void> checkPaths(const std::vector<std::string>& names, const std::string& dest) {
  const std::string root = commonRoot(names);
  for (const auto& full : names) {
    std::string name = full.starts_with(root) ? full.substr(root.size()) : full;
    if (!name.empty()) TRY(guardedTarget(dest, name));
  }
  return {};
}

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

Result<uint64_t> unpackedSize(const std::string& archivePath) {
  auto zr = TRY(ZipReader::open(archivePath));
  uint64_t total = 0;
  for (uint64_t i = 0; i < zr.count(); ++i) {
    auto e = TRY(zr.entry(i));
    // Saturates: declared sizes are the archive's word, and may be absurd.
    if (!e.isDir) total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
  }
  return total;
}

Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest,
                   std::string_view label) {
  return unzip(ctx, archivePath, dest, label, UnzipOptions{});
}

Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest, std::string_view label,
                   const UnzipOptions& options) {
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
  // Every name is checked against the path guard before anything is
  // written: an archive with one bad name leaves the destination untouched.
  const std::string root = commonRoot(names);
  std::vector<std::string> shortNames(count), targets(count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string& full = names[i];
    shortNames[i] = full.starts_with(root) ? full.substr(root.size()) : full;
    if (!shortNames[i].empty()) targets[i] = TRY(guardedTarget(dest, shortNames[i]));
  }

  unsigned workers = options.workers < 0 ? chooseWorkers(entries) : static_cast<unsigned>(options.workers);
  Extraction run(ctx, label, count, archivePath, std::move(zr), workers);
  std::optional<Error> stop;
  for (uint64_t i = 0; i < count && !run.stopped(); ++i) {
    if (auto c = ctx.err(); !c) {
      stop = std::move(c).error();
      break;
    }
    if (shortNames[i].empty()) continue;
    if (entries[i].isDir) {
      run.folder(i, targets[i]);
    } else {
      run.file(i, entries[i], std::move(shortNames[i]), std::move(targets[i]));
    }
  }
  return run.finish(std::move(stop));
}

}  // namespace taldrove::archive
