#include "core/packages/client_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/archive/unzip.h"
#include "core/digest/file_digest.h"
#include "core/digest/sha256.h"
#include "core/downloader/part_file.h"
#include "core/downloader/resume.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/packages/staging.h"
#include "core/platform/disk_space.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::packages {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// One download of the archive: the counts, the digest and the progress clock.
// The bytes themselves go to the part file (downloader::fetchToPart).
struct ArchiveDownload {
  ArchiveDownload(const Context& c, std::string p, bool digestWanted)
      : ctx(c), path(std::move(p)), wantDigest(digestWanted) {}

  const Context& ctx;
  std::string path;
  bool wantDigest = false;
  std::optional<digest::Sha256> digest;
  int status = 0;
  bool answered = false;  // a reply arrived (status and headers)
  int64_t total = -1;
  int64_t downloaded = 0;
  int64_t lastReported = 0;
  Clock::time_point lastReport;
  // The bytes of the archive in place, for the run's report ("client:progress").
  ProgressSink* run = ctx.progress();
  std::atomic<int64_t> inPlace{0};

  // `kept` bytes are already in the part file: a resumed digest reads them first.
  Result<void> onStart(const net::Response& r, int64_t kept, int64_t whole) {
    answered = true;
    status = r.status;
    if (status > 299) return failKind(kHttpStatus, "server returned status: " + std::to_string(status));
    total = whole;
    downloaded = kept;
    lastReported = kept;
    if (wantDigest) {
      digest.emplace();
      if (kept > 0) TRY(hashPrefix(kept));
    }
    ctx.emit(events::kStatusMessage, std::string("Downloading game client (2.7 GB)..."));
    ctx.emit(events::kDownloadStart, events::StartPayload{std::string(kClientArchiveName), total, 1, 1});
    if (run) {
      // A server that refused to resume starts over: the bytes of the first
      // attempt still arrived, and count so.
      run->unwatch();
      run->begin(whole, 1);
      run->startFile(1, kClientArchiveName, whole);
      inPlace.store(kept);
      run->watch(inPlace, whole);
      run->resumed(kept);
    }
    lastReport = Clock::now();
    return {};
  }

  Result<void> hashPrefix(int64_t kept) {
    auto in = TRY(platform::File::open(downloader::partPath(path)));
    if (TRY(digest::feedFile(*digest, in, ctx, kept)) < kept)
      return fail("the kept part of the client archive is shorter than its record");
    return {};
  }

  Result<void> onData(std::string_view block) {
    if (digest) digest->update(block);
    downloaded += static_cast<int64_t>(block.size());
    inPlace.store(downloaded, std::memory_order_relaxed);
    auto now = Clock::now();
    if (now - lastReport >= kProgressInterval) {
      double elapsed = std::chrono::duration<double>(now - lastReport).count();
      auto rate = static_cast<int64_t>(static_cast<double>(downloaded - lastReported) / elapsed);
      double pct = total >= 1 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100 : 0;
      ctx.emit(events::kDownloadProgress,
               events::ProgressPayload{std::string(kClientArchiveName), downloaded, total, rate, pct});
      lastReport = now;
      lastReported = downloaded;
    }
    return {};
  }
};

}  // namespace

std::string clientArchiveUrl(std::string_view websiteBase) {
  return std::string(websiteBase) + "/" + std::string(kClientArchiveName);
}

namespace {

// "17.3 GB", "512.0 MB": sizes in a refusal the player reads.
std::string readableSize(uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0, kGiB = kMiB * 1024.0;
  char buf[32];
  if (bytes >= (uint64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / kGiB);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / kMiB);
  }
  return buf;
}

// Whether an extraction failure says the archive itself is bad (a damaged
// entry, a size that lies, a name outside the folder), rather than the
// destination (a full disk, a file in use) or the player (cancelled).
bool archiveAtFault(const Error& e) { return e.errnum() == 0 && !e.is(kErrCanceled) && !e.is(kErrDeadlineExceeded); }

// Downloads the archive to its part file and gives it its name only when the
// body is complete and its digest (when one is configured) is right. A
// transfer that stops keeps the part file and its record, and the next one
// continues from there (downloader/resume.h).
Result<void> downloadArchive(const Context& ctx, net::Client& http, const ClientSource& source,
                             const std::string& archivePath) {
  ArchiveDownload dl(ctx, archivePath, !source.sha256.empty());
  downloader::PartSink sink{
      [&](const net::Response& r, int64_t kept, int64_t total) { return dl.onStart(r, kept, total); },
      [&](std::string_view block) { return dl.onData(block); },
  };
  auto sent = downloader::fetchToPart(ctx, http, source.url, archivePath, sink);
  if (dl.run) dl.run->unwatch();
  if (!sent) {
    if (!dl.answered) return failWrap("connect to download server", std::move(sent).error());
    if (dl.status > 299) return failKind(kHttpStatus, "server returned status: " + std::to_string(dl.status));
    return fail(std::move(sent).error());
  }
  if (dl.digest) {
    auto taken = dl.digest->finishHex();
    // The library failed, not the bytes: the part file stays for the next attempt.
    if (!taken) return failWrap("verify client archive", std::move(taken).error());
    const std::string& got = *taken;
    std::string want = text::lowerAscii(source.sha256);
    if (got != want) {
      // Wrong bytes are not worth resuming.
      downloader::dropPart(archivePath);
      return failKind(kDigestMismatch, "verify client archive: sha256 mismatch (got " + got + ", want " + want + ")");
    }
  }
  TRY(platform::rename(downloader::partPath(archivePath), archivePath));
  (void)platform::remove(downloader::recordPath(archivePath));
  if (dl.run) {
    dl.run->fileDone();
    dl.run->finish();
  }
  return {};
}

// Moves the unpacked client from the staging folder into the game folder,
// top-level item by item, each in one step. The marker goes last: it is
// what says that the client is complete.
Result<void> moveIntoPlace(const std::string& staged, const std::string& gameDir, std::string_view markerName) {
  auto items = TRY(platform::readDir(staged));
  std::stable_partition(items.begin(), items.end(), [&](const auto& item) { return item.name != markerName; });
  for (const auto& item : items) {
    TRY(swapIn(platform::join({staged, item.name}), platform::join({gameDir, item.name})));
  }
  return {};
}

}  // namespace

Result<std::string> downloadAndExtractClient(const Context& ctx, net::Client& http, PathLocks& locks,
                                             const ClientSource& source, std::string_view parent) {
  const std::string gameDir = platform::join({parent, "Taldrove"});
  const std::string archivePath = platform::join({gameDir, "client.zip"});
  const std::string marker = platform::join({gameDir, "Wow.exe"});
  auto installed = [&] {
    auto m = platform::fileInfo(marker);
    if (!m || m->isDir) return false;
    ctx.emit(events::kStatusMessage,
             std::string("WoW installation already detected in this folder. Skipping download."));
    return true;
  };

  if (installed()) return gameDir;
  if (auto made = platform::mkdirAll(gameDir, 0755); !made) {
    return failWrap("create installation directory", std::move(made).error());
  }
  // One install per game folder at a time; one that waited here may find
  // the client complete.
  auto held = TRY(locks.acquire(ctx, gameDir));
  if (installed()) return gameDir;
  sweepStaging(gameDir);

  // An archive under its name is complete: it is renamed there only after its
  // last byte (and its digest, when one is configured). A retry after a
  // failed extraction uses it again instead of fetching gigabytes anew.
  bool reuse = false;
  if (platform::fileInfo(archivePath)) {
    ctx.emit(events::kStatusMessage, std::string("Using the game client downloaded before..."));
    reuse = true;
    if (!source.sha256.empty()) {
      auto got = digest::sha256File(archivePath, ctx);
      // A stop during the check says nothing against the archive: it stays.
      TRY(ctx.err());
      reuse = got && got->hex == text::lowerAscii(source.sha256);
    }
    if (!reuse) (void)platform::remove(archivePath);
  }
  if (!reuse) TRY(downloadArchive(ctx, http, source, archivePath));

  // Refused before anything is unpacked rather than half way through.
  auto needed = archive::unpackedSize(archivePath);
  if (!needed) return failWrap("extract files", std::move(needed).error());
  auto free = platform::freeSpace(gameDir);
  if (!free) return failWrap("extract files", std::move(free).error());
  if (*needed > *free) {
    return failKind(kDiskFull, "not enough free disk space in " + gameDir + ": the game needs " +
                                   readableSize(*needed) + ", " + readableSize(*free) + " free");
  }

  ctx.emit(events::kStatusMessage, std::string("Extracting game files (this may take a minute)..."));
  {
    auto stage = Staging::create(gameDir);
    if (!stage) return failWrap("extract files", std::move(stage).error());
    auto x = archive::unzip(ctx, archivePath, stage->path(), "Extracting game files");
    if (x) x = moveIntoPlace(stage->path(), gameDir, "Wow.exe");
    if (!x) {
      // Kept when its digest was checked, or when the fault lies elsewhere;
      // an archive that is itself bad would only fail the same way again.
      if (source.sha256.empty() && archiveAtFault(x.error())) (void)platform::remove(archivePath);
      return failWrap("extract files", std::move(x).error());
    }
  }
  (void)platform::remove(archivePath);
  ctx.emit(events::kStatusMessage, std::string("Installation complete!"));
  return gameDir;
}

}  // namespace taldrove::packages
