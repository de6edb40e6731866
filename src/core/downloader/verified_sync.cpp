#include "core/downloader/verified_sync.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/downloader/delta_zck.h"
#include "core/downloader/kept_headers.h"
#include "core/downloader/part_file.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/disk_space.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

// The file is in place with the expected digest, by the index or by reading
// it; a file that reads right is recorded for the next sync. A file whose
// stat shows it is still the version verified against another digest is not
// read: it is known to be out of date.
bool alreadyValid(const Context& ctx, const std::string& path, const std::string& dest, const std::string& sha256,
                  const CheckOptions& opts, VerifiedIndex& index) {
  if (opts.mode == CheckMode::quick) {
    if (index.matches(path, dest, sha256)) return true;
    if (auto known = index.digestByStat(path, dest); known && *known != sha256) return false;
  }
  auto before = platform::fileInfo(dest);
  if (!before || !before->isRegular) return false;
  const int64_t started = VerifiedIndex::nowNs();
  if (!verifyHash(dest, sha256, ctx).match) return false;
  index.record(path, dest, sha256, *before, started);
  return true;
}

// The zchunk header of each installed version of a large file is kept in the
// state folder, named by the version's SHA-256: the next delta takes the
// local file's chunks from it instead of cutting the file.
std::string keptHeaderPath(const VerifiedIndex& index, std::string_view sha256) {
  // Only a digest names a file; anything else (a damaged index) keeps nothing.
  if (index.stateDir().empty() || sha256.size() != 64 ||
      sha256.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return "";
  return platform::join({index.stateDir(), "zck-headers", std::string(sha256) + ".zck"});
}

void keepHeader(const VerifiedIndex& index, const std::string& header, const std::string& sha256,
                const std::optional<std::string>& replaced) {
  const std::string path = keptHeaderPath(index, sha256);
  if (path.empty() || header.empty()) return;
  // Kept only to save time; a header that cannot be written costs a cut.
  if (!platform::mkdirAll(platform::join({index.stateDir(), "zck-headers"}), 0755)) return;
  if (!platform::writeFile(path, header)) return;
  if (replaced && *replaced != sha256) {
    if (auto old = keptHeaderPath(index, *replaced); !old.empty()) (void)platform::remove(old);
  }
  sweepKeptHeaders(index.stateDir(), sha256);
}

// A file with an earlier version in the profile is first tried as a delta
// from the realm's zchunk file. Any failure there only costs the attempt: the
// whole file follows, and a status line says why.
// Runs on a worker of the sync's batch, beside the other files: it reads
// the index only (`version` was taken from it before the batch began).
bool tryDelta(const Downloader& dl, const Context& ctx, const manifest::File& f, const std::string& dest,
              const std::string& staged, int index, int ofTotal, const VerifiedIndex& verified,
              const std::optional<std::string>& version) {
  if (f.size < kMinDeltaSize) return false;
  auto local = platform::fileInfo(dest);
  if (!local || !local->isRegular || local->size == 0) return false;
  // The kept header fits the local file only while its stat still matches
  // what was verified.
  DeltaOptions opts;
  opts.output = staged;
  if (version) {
    std::string kept = keptHeaderPath(verified, *version);
    if (!kept.empty() && platform::fileInfo(kept)) opts.localHeader = kept;
  }
  auto d = deltaDownload(ctx, dl, f, dest, index, ofTotal, opts);
  if (d) {
    if (ProgressSink* run = ctx.progress()) run->usedDelta(d->reused, d->resumed);
    keepHeader(verified, d->header, f.sha256, version);
    return true;
  }
  if (ctx.done()) return false;
  ctx.emit(events::kStatusMessage, "Downloading " + f.path + " whole (no delta: " + d.error().message() + ")");
  return false;
}

}  // namespace

std::string stagingDir(const std::string& root) { return platform::join({root, ".taldrove-staging"}); }

namespace {

struct Staged {
  const manifest::File* file;
  int position;  // 1-based, among the selected files (as the events number them)
  std::string dest;
  std::string staged;
};

// Refuses a sync whose files cannot all fit beside the installed ones: the
// staged copies live on the profile's volume until they are moved in.
Result<void> checkRoom(const std::string& dir, const std::vector<Staged>& todo) {
  int64_t need = 0;
  for (const auto& t : todo) {
    if (platform::fileInfo(t.staged)) continue;  // staged by an earlier attempt
    int64_t kept = 0;
    if (auto part = platform::fileInfo(partPath(t.staged))) kept = part->size;
    need += std::max<int64_t>(t.file->size - kept, 0);
  }
  if (need == 0) return {};
  auto free = platform::freeSpace(dir);
  // A volume that cannot say how much room it has is tried all the same.
  if (!free || static_cast<uint64_t>(need) <= *free) return {};
  return failKind(kDiskFull, "not enough free disk space in " + dir + ": " + std::to_string(need) + " bytes needed, " +
                                 std::to_string(*free) + " free");
}

}  // namespace

Result<CheckCounts> syncWithIndex(const Downloader& dl, const Context& ctx, const std::string& root,
                                  const manifest::Manifest& m, const CheckOptions& opts, VerifiedIndex& index,
                                  const SyncHooks& hooks) {
  std::vector<const manifest::File*> selected;
  for (const auto& f : m.files) {
    bool take = opts.includeOptional || f.required;
    if (!take && opts.includePresentOptional) {
      auto dest = destinationPath(root, f.path);
      take = dest && platform::fileInfo(*dest).has_value();
    }
    if (take) selected.push_back(&f);
  }

  CheckCounts counts;
  const int total = static_cast<int>(selected.size());
  // The whole run's bytes: what is found in place counts as done at once.
  ProgressSink* run = ctx.progress();
  if (run) {
    int64_t totalBytes = 0;
    for (const auto* f : selected) totalBytes += std::max<int64_t>(f->size, 0);
    run->beginChecking(totalBytes, total);
  }
  const std::string staging = stagingDir(root);
  std::vector<Staged> todo;
  bool damaged = false;
  // 1. What is in place and right, and what must be staged.
  for (size_t k = 0; k < selected.size(); ++k) {
    const manifest::File* f = selected[k];
    auto dest = destinationPath(root, f->path);
    if (!dest) {
      ctx.emit(events::kDownloadError, events::ErrorPayload{f->path, dest.error().message()});
      return fail(std::move(dest).error());
    }
    TRY(ctx.err());
    ++counts.checked;
    if (alreadyValid(ctx, f->path, *dest, f->sha256, opts, index)) {
      if (run) {
        run->startFile(static_cast<int>(k) + 1, f->path, f->size);
        run->fileDone();
      }
      ctx.emit(events::kDownloadDone, events::DonePayload{f->path});
      continue;
    }
    // A check cut short by a cancel says nothing about the file.
    TRY(ctx.err());
    // The installed version itself is no longer whole: say so before any
    // repair begins, so a failure on the way leaves no claim of it.
    if (!damaged && hooks.installedHas && hooks.installedHas(f->path, f->sha256)) {
      damaged = true;
      if (hooks.onDamage) TRY(hooks.onDamage());
    }
    todo.push_back({f, static_cast<int>(k) + 1, *dest, platform::join({staging, f->sha256})});
  }
  (void)index.save();
  counts.inPlace = selected;
  if (todo.empty()) {
    if (run) run->finish();
    return counts;
  }

  // 2. Every missing or changed file to a verified staged copy.
  if (auto r = platform::mkdirAll(staging, 0755); !r) return failWrap("create staging folder", std::move(r).error());
  TRY(checkRoom(staging, todo));
  // Staged and verified by an earlier attempt that stopped later on: found
  // before any transfer, so the first report counts them.
  std::vector<bool> stagedWhole(todo.size(), false);
  for (size_t i = 0; i < todo.size(); ++i) {
    const Staged& t = todo[i];
    TRY(ctx.err());
    if (!verifyHash(t.staged, t.file->sha256, ctx).match) continue;
    stagedWhole[i] = true;
    if (run) {
      run->startFile(t.position, t.file->path, t.file->size);
      run->fileDone();
    }
    ctx.emit(events::kDownloadDone, events::DonePayload{t.file->path});
  }
  // Every file several at once; a file with an earlier version in the
  // profile first tries a delta on its worker, beside the others.
  std::vector<Downloader::Job> jobs;
  std::map<const manifest::File*, std::optional<std::string>> prior;
  // Written and read only by the worker of each job.
  std::vector<char> byDelta(static_cast<size_t>(total) + 1, 0);
  for (size_t i = 0; i < todo.size(); ++i) {
    if (stagedWhole[i]) continue;
    const Staged& t = todo[i];
    const manifest::File& f = *t.file;
    if (auto live = ctx.err(); !live) {
      ctx.emit(events::kDownloadError, events::ErrorPayload{f.path, live.error().message()});
      return fail(std::move(live).error());
    }
    // The version the profile holds, while the index can still tell it.
    const auto& version = prior[&f] = index.digestByStat(f.path, t.dest);
    Downloader::Job job{&f, t.staged, t.position, {}};
    if (f.size >= kMinDeltaSize) {
      job.tryFirst = [&dl, &f, &t, &index, &version, &byDelta, total](const Context& c) {
        const bool done = tryDelta(dl, c, f, t.dest, t.staged, t.position, total, index, version);
        byDelta[static_cast<size_t>(t.position)] = done ? 1 : 0;
        return done;
      };
    }
    jobs.push_back(std::move(job));
  }
  auto brought = dl.downloadMany(ctx, jobs, total, [&](const Downloader::Job& j) -> Result<void> {
    const manifest::File& f = *j.file;
    // A delta kept its header already.
    if (byDelta[static_cast<size_t>(j.index)]) return {};
    // What a stopped delta left is of no more use once the file is whole.
    dropDeltaPart(j.dest);
    // A large file's zchunk header is kept for its next update, as after a
    // delta; a realm without one costs one small request.
    if (f.size >= kMinDeltaSize && !index.stateDir().empty()) {
      if (auto h = fetchZckHeader(ctx, dl, f, j.dest)) keepHeader(index, *h, f.sha256, prior.at(&f));
    }
    return {};
  });
  for (const auto& j : jobs) {
    if (j.tryFirst) forgetLearntHeader(*j.file);
  }
  TRY(std::move(brought));
  TRY(ctx.err());

  // 3. Into place. From here the installation is a mix until the last file
  // is moved, so the caller marks it first; a stop here is finished by the
  // next sync, which finds the moved files right and the rest staged.
  if (hooks.beforeCommit) TRY(hooks.beforeCommit());
  std::map<std::string, size_t> lastUse;
  for (size_t i = 0; i < todo.size(); ++i) lastUse[todo[i].file->sha256] = i;
  for (size_t i = 0; i < todo.size(); ++i) {
    const Staged& t = todo[i];
    auto slash = t.dest.find_last_of(platform::kSeparator);
    if (slash != std::string::npos && slash > 0) {
      if (auto r = platform::mkdirAll(t.dest.substr(0, slash), 0755); !r)
        return failWrap("mkdir", std::move(r).error());
    }
    // Two paths with the same content share one staged file: the earlier
    // ones get a copy, the last takes the file itself.
    auto moved = lastUse[t.file->sha256] == i ? platform::rename(t.staged, t.dest)
                                              : platform::copyFile(t.staged, t.dest);
    if (!moved) {
      (void)index.save();
      return failWrap("move " + t.file->path + " into place", std::move(moved).error());
    }
    ++counts.repaired;
    if (auto fi = platform::fileInfo(t.dest))
      index.record(t.file->path, t.dest, t.file->sha256, *fi, VerifiedIndex::nowNs());
  }
  // The index only saves time: when it cannot be kept the next sync reads
  // the files again.
  (void)index.save();
  // Staged leftovers of versions that never came are of no more use.
  if (auto left = platform::readDir(staging)) {
    for (const auto& e : *left) {
      if (!e.isDir) (void)platform::remove(platform::join({staging, e.name}));
    }
  }
  (void)platform::remove(staging);
  if (run) run->finish();
  return counts;
}

}  // namespace taldrove::downloader
