#include "core/packages/client_download.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/archive/unzip.h"
#include "core/events/payloads.h"
#include "core/manifest/digest.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::packages {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One download of the archive: the file, the counts and the progress clock.
struct ArchiveDownload {
  ArchiveDownload(const Context& c, std::string p, bool digestWanted)
      : ctx(c), path(std::move(p)), wantDigest(digestWanted) {}

  const Context& ctx;
  std::string path;
  bool wantDigest = false;
  std::optional<platform::NewFile> file;
  std::optional<manifest::Sha256> digest;
  int status = 0;
  bool answered = false;     // a reply arrived (status and headers)
  int64_t total = -1;
  int64_t downloaded = 0;
  int64_t lastReported = 0;
  Clock::time_point lastReport;
  std::optional<Error> createError;  // the archive could not be created

  Result<void> onResponse(const net::Response& r) {
    answered = true;
    status = r.status;
    if (status > 299) return fail("server returned status: " + std::to_string(status));
    total = r.contentLength;
    auto created = platform::NewFile::create(path, 0666);
    if (!created) {
      createError = created.error();
      return fail(std::move(created).error());
    }
    file.emplace(std::move(*created));
    if (wantDigest) digest.emplace();
    ctx.emit(events::kStatusMessage, std::string("Downloading game client (2.7 GB)..."));
    ctx.emit(events::kDownloadStart, events::StartPayload{std::string(kClientArchiveName), total, 1, 1});
    lastReport = Clock::now();
    return {};
  }

  Result<void> onData(std::string_view block) {
    TRY(file->file().write(block));
    if (digest) digest->update(block);
    downloaded += static_cast<int64_t>(block.size());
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

Result<std::string> downloadAndExtractClient(const Context& ctx, net::Client& http, const ClientSource& source,
                                             std::string_view parent) {
  const std::string gameDir = platform::join({parent, "Taldrove"});
  const std::string archivePath = platform::join({gameDir, "client.zip"});
  const std::string marker = platform::join({gameDir, "Wow.exe"});

  if (auto m = platform::fileInfo(marker); m && !m->isDir) {
    ctx.emit(events::kStatusMessage, std::string("WoW installation already detected in this folder. Skipping download."));
    return gameDir;
  }
  if (auto made = platform::mkdirAll(gameDir, 0755); !made) {
    return failWrap("create installation directory", std::move(made).error());
  }

  ArchiveDownload dl(ctx, archivePath, !source.sha256.empty());
  net::BodySink sink{
      [&](const net::Response& r) { return dl.onResponse(r); },
      [&](std::string_view block) { return dl.onData(block); },
  };
  net::Request req;
  req.url = source.url;
  auto sent = http.stream(ctx, req, sink);
  if (!sent) {
    if (!dl.answered) return failWrap("connect to download server", std::move(sent).error());
    if (dl.status > 299) return fail("server returned status: " + std::to_string(dl.status));
    if (dl.createError) return failWrap("create temporary download file", std::move(*dl.createError));
    return fail(std::move(sent).error());
  }
  if (!dl.file) {
    // A reply without a body callback still announces itself; this guards
    // against a client that would not.
    return fail("connect to download server: no reply");
  }
  TRY(dl.file->commit());

  if (dl.digest) {
    std::string got = dl.digest->finishHex();
    std::string want = lower(source.sha256);
    if (got != want) {
      (void)platform::remove(archivePath);
      return fail("verify client archive: sha256 mismatch (got " + got + ", want " + want + ")");
    }
  }

  ctx.emit(events::kStatusMessage, std::string("Extracting game files (this may take a minute)..."));
  if (auto x = archive::unzip(ctx, archivePath, gameDir, "Extracting game files"); !x) {
    return failWrap("extract files", std::move(x).error());
  }
  (void)platform::remove(archivePath);
  ctx.emit(events::kStatusMessage, std::string("Installation complete!"));
  return gameDir;
}

}  // namespace taldrove::packages
