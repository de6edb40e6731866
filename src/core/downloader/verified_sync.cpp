#include "core/downloader/verified_sync.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "core/downloader/delta_zck.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

// The file is in place with the expected digest, by the index or by reading
// it; a file that reads right is recorded for the next sync. A file whose
// stat shows it is still the version verified against another digest is not
// read: it is known to be out of date.
bool alreadyValid(const std::string& path, const std::string& dest, const std::string& sha256, const CheckOptions& opts,
                  VerifiedIndex& index) {
  if (opts.mode == CheckMode::quick) {
    if (index.matches(path, dest, sha256)) return true;
    if (auto known = index.digestByStat(path, dest); known && *known != sha256) return false;
  }
  auto before = platform::fileInfo(dest);
  if (!before || !before->isRegular) return false;
  const int64_t started = VerifiedIndex::nowNs();
  if (!verifyHash(dest, sha256).match) return false;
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
  if (!replaced || *replaced == sha256) return;
  if (auto old = keptHeaderPath(index, *replaced); !old.empty()) (void)platform::remove(old);
}

// A file with an earlier version in the profile is first tried as a delta
// from the realm's zchunk file. Any failure there only costs the attempt: the
// whole file follows, and a status line says why.
bool tryDelta(const Downloader& dl, const Context& ctx, const manifest::File& f, const std::string& dest, int index,
              int ofTotal, VerifiedIndex& verified) {
  if (f.Size < kMinDeltaSize) return false;
  auto local = platform::fileInfo(dest);
  if (!local || !local->isRegular || local->size == 0) return false;
  // The kept header fits the local file only while its stat still matches
  // what was verified.
  auto version = verified.digestByStat(f.Path, dest);
  DeltaOptions opts;
  if (version) {
    std::string kept = keptHeaderPath(verified, *version);
    if (!kept.empty() && platform::fileInfo(kept)) opts.localHeader = kept;
  }
  auto d = deltaDownload(ctx, dl.HTTPClient(), f, dest, index, ofTotal, opts);
  if (d) {
    keepHeader(verified, d->header, f.SHA256, version);
    return true;
  }
  if (ctx.done()) return false;
  ctx.emit(events::kStatusMessage, "Downloading " + f.Path + " whole (no delta: " + d.error().message() + ")");
  return false;
}

}  // namespace

Result<CheckCounts> syncWithIndex(const Downloader& dl, const Context& ctx, const std::string& root,
                                  const manifest::Manifest& m, const CheckOptions& opts, VerifiedIndex& index) {
  std::vector<const manifest::File*> selected;
  for (const auto& f : m.Files) {
    bool take = opts.includeOptional || f.Required;
    if (!take && opts.includePresentOptional) {
      auto dest = destinationPath(root, f.Path);
      take = dest && platform::fileInfo(*dest).has_value();
    }
    if (take) selected.push_back(&f);
  }

  CheckCounts counts;
  const int total = static_cast<int>(selected.size());
  ProgressSink* run = ctx.progress();
  if (run) {
    int64_t bytes = 0;
    for (const auto* f : selected) bytes += std::max<int64_t>(f->Size, 0);
    run->begin(bytes, total);
  }
  for (int i = 0; i < total; ++i) {
    const manifest::File& f = *selected[static_cast<size_t>(i)];
    if (run) run->startFile(i + 1, f.Path, f.Size);
    auto failed = [&](Error e) -> Result<CheckCounts> {
      index.forget(f.Path);
      (void)index.save();
      ctx.emit(events::kDownloadError, events::ErrorPayload{f.Path, e.message()});
      return fail(std::move(e));
    };
    auto dest = destinationPath(root, f.Path);
    if (!dest) return failed(std::move(dest).error());
    if (auto live = ctx.err(); !live) return failed(std::move(live).error());

    ++counts.checked;
    if (alreadyValid(f.Path, *dest, f.SHA256, opts, index)) {
      if (run) run->fileDone();
      ctx.emit(events::kDownloadDone, events::DonePayload{f.Path});
      continue;
    }
    // The version the profile holds, while the index can still tell it.
    const auto prior = index.digestByStat(f.Path, *dest);
    if (tryDelta(dl, ctx, f, *dest, i + 1, total, index)) {
      ++counts.repaired;
      if (auto fi = platform::fileInfo(*dest)) index.record(f.Path, *dest, f.SHA256, *fi, VerifiedIndex::nowNs());
      if (run) run->fileDone();
      ctx.emit(events::kDownloadDone, events::DonePayload{f.Path});
      continue;
    }
    if (auto r = dl.DownloadFile(ctx, root, f, i + 1, total); !r) return failed(std::move(r).error());
    // What a stopped delta left is of no more use once the file is whole.
    dropDeltaPart(*dest);
    // A large file's zchunk header is kept for its next update, as after a
    // delta; a realm without one costs one small request.
    if (f.Size >= kMinDeltaSize && !index.stateDir().empty()) {
      if (auto h = fetchZckHeader(ctx, dl.HTTPClient(), f, *dest)) keepHeader(index, *h, f.SHA256, prior);
    }
    ++counts.repaired;
    // DownloadFile checked the digest of what it wrote.
    if (auto fi = platform::fileInfo(*dest)) index.record(f.Path, *dest, f.SHA256, *fi, VerifiedIndex::nowNs());
    if (run) run->fileDone();
  }
  // The index only saves time: when it cannot be kept the next sync reads
  // the files again.
  (void)index.save();
  if (run) run->finish();
  return counts;
}

}  // namespace taldrove::downloader
