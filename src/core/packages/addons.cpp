#include "core/packages/addons.h"

#include <atomic>
#include <cctype>
#include <optional>

#include "core/archive/unzip.h"
#include "core/digest/sha256.h"
#include "core/downloader/part_file.h"
#include "core/downloader/resume.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/net/url.h"
#include "core/packages/addon_record.h"
#include "core/packages/staging.h"
#include "core/platform/case_path.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::packages {

namespace {

// The "addon:progress" payload.
struct AddonProgress {
  std::string name;
  int64_t downloaded = 0;
  int64_t total = 0;
  double pct = 0;
  void toJson(json::Writer& w) const {
    w.beginObject()
        .member("name", name)
        .member("downloaded", downloaded)
        .member("total", total)
        .member("pct", pct)
        .endObject();
  }
};

constexpr size_t kMaxNameInTempFile = 40;

// Removes the temporary archive however the install ends.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) (void)platform::remove(path);
  }
};

bool plainFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string addonsDir(std::string_view profileRoot) {
  // The existing folder in whatever case ("interface/addons" from a Windows
  // copy): a second one beside it would not be read by the game.
  return platform::resolveCasePath(profileRoot, "Interface/AddOns");
}

std::string addonDestination(std::string_view addonsFolder, const std::vector<std::string>& entryNames) {
  const std::string root = archive::commonRoot(entryNames);
  for (const auto& full : entryNames) {
    std::string_view name = full;
    if (name.starts_with(root)) name.remove_prefix(root.size());
    if (name.find('/') != std::string_view::npos || !text::endsWithIgnoringAsciiCase(name, ".toc")) continue;
    std::string_view stem = name.substr(0, name.size() - 4);
    // "...toc" would name the folder above the add-on folder.
    if (stem == "..") continue;
    return platform::join({addonsFolder, stem});
  }
  return std::string(addonsFolder);
}

std::string addonTempPrefix(std::string_view name) {
  std::string prefix = "taldrove_addon_";
  size_t kept = 0;
  for (unsigned char c : name) {
    if (kept == kMaxNameInTempFile) break;
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      prefix += static_cast<char>(c);
      ++kept;
    }
  }
  return prefix + "_";
}

Result<void> downloadAndExtractAddon(const Context& ctx, net::Client& http, PathLocks& locks,
                                     std::string_view profileRoot, std::string_view url, std::string_view name) {
  // The address comes from the page: only web addresses, checked before
  // anything is made or sent.
  if (auto ok = net::checkUrl(url); !ok) return failWrap("addon address", std::move(ok).error());
  const std::string folder = addonsDir(profileRoot);
  if (auto made = platform::mkdirAll(folder, 0755); !made)
    return failWrap("create addons folder", std::move(made).error());

  // The archive's place is fixed per profile and add-on, so a stopped
  // download leaves its part file where the next install of the add-on finds
  // it (downloader/resume.h). It lies in the profile, not in a temporary
  // folder shared with other users: an add-on has no digest to check, so no
  // one else may be able to put bytes there. The game ignores such a file.
  const std::string nameHash = TRY(digest::sha256Hex(name));
  const std::string archive = platform::join({folder, "." + addonTempPrefix(name) + nameHash.substr(0, 12) + ".zip"});
  // Two installs of one add-on would write the same part file.
  auto heldArchive = TRY(locks.acquire(ctx, archive));
  ctx.emit(events::kStatusMessage, "Installing addon " + std::string(name) + "...");

  AddonRecord record;
  record.name = name;
  record.url = url;
  int status = 0;
  bool answered = false;
  int64_t total = -1, downloaded = 0;
  // The bytes of the archive in place, for the run's report ("addon:transfer").
  ProgressSink* run = ctx.progress();
  std::atomic<int64_t> inPlace{0};
  downloader::PartSink sink{
      [&](const net::Response& r, int64_t kept, int64_t whole) -> Result<void> {
        answered = true;
        status = r.status;
        if (status > 299) return failKind(kHttpStatus, "server returned status: " + std::to_string(status));
        total = whole;
        downloaded = kept;
        takeValidator(r, record);
        if (run) {
          // A restart after a refused resume: what arrived before still counts as arrived.
          run->unwatch();
          run->begin(whole, 1);
          run->startFile(1, name, whole);
          inPlace.store(kept);
          run->watch(inPlace, whole);
          run->resumed(kept);
        }
        return {};
      },
      [&](std::string_view block) -> Result<void> {
        downloaded += static_cast<int64_t>(block.size());
        inPlace.store(downloaded, std::memory_order_relaxed);
        if (total > 0) {
          double pct = static_cast<double>(downloaded) / static_cast<double>(total) * 100;
          ctx.emit(events::kAddonProgress, AddonProgress{std::string(name), downloaded, total, pct});
        }
        return {};
      },
  };
  auto sent = downloader::fetchToPart(ctx, http, std::string(url), archive, sink);
  if (run) run->unwatch();
  if (!sent) {
    if (!answered) return failWrap("connect to download server", std::move(sent).error());
    if (status > 299) return failKind(kHttpStatus, "server returned status: " + std::to_string(status));
    return fail(std::move(sent).error());
  }
  // Complete: from here the archive goes however the install ends, and
  // nothing of this download is left to resume.
  RemoveOnExit cleanup{archive};
  TRY(platform::rename(downloader::partPath(archive), archive));
  (void)platform::remove(downloader::recordPath(archive));
  if (run) {
    run->fileDone();
    run->finish();
  }
  ctx.emit(events::kStatusMessage, "Installing " + std::string(name) + "...");

  record.folders = archiveTopItems(cleanup.path, folder).value_or(std::vector<std::string>{});
  TRY(installAddonArchive(ctx, locks, cleanup.path, folder));
  // Without its record the add-on works; it only cannot tell of updates.
  (void)writeAddonRecord(folder, record);
  ctx.emit(events::kStatusMessage, std::string(name) + " installed successfully!");
  return {};
}

Result<void> installAddonArchive(const Context& ctx, PathLocks& locks, const std::string& archivePath,
                                 const std::string& addonsFolder) {
  auto names = archive::entryNames(archivePath);
  if (!names) return failWrap("read zip", std::move(names).error());
  const std::string dest = addonDestination(addonsFolder, *names);
  // Checked against the real destination first, so the error names the path
  // the entry would have had there.
  if (auto guarded = archive::checkPaths(*names, dest); !guarded) {
    return failWrap("extract addon", std::move(guarded).error());
  }

  // One install at a time per add-on folder: each sweeps the staging folders
  // it finds, which are then leftovers of a killed run, not a neighbour's.
  auto held = TRY(locks.acquire(ctx, addonsFolder));
  sweepStaging(addonsFolder);
  auto stage = Staging::create(addonsFolder);
  if (!stage) return failWrap("extract addon", std::move(stage).error());

  // The staging folder stands for the add-on folder: a single add-on goes
  // into a folder of its name inside it, a pack straight into it.
  const std::string& staged = stage->path();
  std::string into = dest == addonsFolder ? staged : platform::join({staged, platform::lastElement(dest)});
  if (auto x = archive::unzip(ctx, archivePath, into, "Installing"); !x) {
    return failWrap("extract addon", std::move(x).error());
  }
  // Each add-on folder (and any file) at the top is swapped in whole, in one
  // step: a reader or a kill sees the previous version or the new one. The
  // previous version ends in the staging folder and goes with it.
  auto items = platform::readDir(staged);
  if (!items) return failWrap("install addon", std::move(items).error());
  for (const auto& item : *items) {
    // An add-on is a folder; a pack's loose top-level files (README.md,
    // LICENSE) are no add-on, and each pack's would overwrite the last one's.
    if (!item.isDir) continue;
    auto swapped = swapIn(platform::join({staged, item.name}), platform::join({addonsFolder, item.name}));
    if (!swapped) return failWrap("install addon", std::move(swapped).error());
  }
  return {};
}

Result<std::vector<std::string>> checkInstalledAddons(std::string_view profileRoot) {
  auto entries = platform::readDir(addonsDir(profileRoot));
  if (!entries) {
    if (entries.error().notExist()) return std::vector<std::string>{};
    return fail(std::move(entries).error());
  }
  std::vector<std::string> out;
  for (auto& e : *entries) {
    if (e.isDir && !e.name.starts_with(kStagePrefix)) out.push_back(std::move(e.name));
  }
  return out;
}

Result<void> toggleAddon(std::string_view profileRoot, const std::vector<std::string>& names, bool enable) {
  // The names come from the page and become paths: one folder name each.
  for (const auto& n : names) {
    if (!plainFolderName(n)) return fail("invalid add-on folder name " + quote(n));
  }
  const std::string folder = addonsDir(profileRoot);
  for (const auto& n : names) {
    std::string active = platform::join({folder, n});
    std::string disabled = active + ".disabled";
    const std::string& from = enable ? disabled : active;
    const std::string& to = enable ? active : disabled;
    if (!platform::fileInfo(from, platform::Links::noFollow)) continue;
    // Without replacing: an add-on folder already at the target stays as it is.
    (void)platform::renameNoReplace(from, to);
  }
  return {};
}

}  // namespace taldrove::packages
