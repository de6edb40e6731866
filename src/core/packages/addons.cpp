#include "core/packages/addons.h"

#include <cctype>
#include <optional>

#include "core/archive/unzip.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/folder_swap.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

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

// Removes a staging folder however the install ends.
struct RemoveTreeOnExit {
  std::string path;
  ~RemoveTreeOnExit() { (void)platform::removeTree(path); }
};

// Staging folders of installs inside the add-on folder start with this; the
// game ignores them (no ".toc" of their name) and the listing leaves them out.
constexpr std::string_view kStagePrefix = ".taldrove-stage-";

// Leftovers of an install that was killed: an unfinished new version, or an
// old one that was swapped out.
void sweepStaging(const std::string& addonsFolder) {
  auto items = platform::readDir(addonsFolder);
  if (!items) return;
  for (const auto& item : *items) {
    if (item.name.starts_with(kStagePrefix)) (void)platform::removeTree(platform::join({addonsFolder, item.name}));
  }
}

bool plainFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool endsWithTocIgnoringCase(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".toc";
}

}  // namespace

std::string addonsDir(std::string_view profileRoot) { return platform::join({profileRoot, "Interface", "AddOns"}); }

std::string addonDestination(std::string_view addonsFolder, const std::vector<std::string>& entryNames) {
  const std::string root = archive::commonRoot(entryNames);
  for (const auto& full : entryNames) {
    std::string_view name = full;
    if (name.starts_with(root)) name.remove_prefix(root.size());
    if (name.find('/') != std::string_view::npos || !endsWithTocIgnoringCase(name)) continue;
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
  const std::string folder = addonsDir(profileRoot);
  if (auto made = platform::mkdirAll(folder, 0755); !made) return failWrap("create addons folder", std::move(made).error());

  RemoveOnExit cleanup;
  ctx.emit(events::kStatusMessage, "Installing addon " + std::string(name) + "...");

  std::optional<platform::NewFile> out;
  int status = 0;
  bool answered = false;
  int64_t total = -1, downloaded = 0;
  std::optional<Error> createError;
  net::BodySink sink{
      [&](const net::Response& r) -> Result<void> {
        answered = true;
        status = r.status;
        if (status > 299) return fail("server returned status: " + std::to_string(status));
        total = r.contentLength;
        // A file of its own: two installs of one add-on must not share it.
        // Never committed: the sibling is the temporary archive, removed with
        // `out` (or swept from the temporary folder after a kill).
        auto created = platform::NewFile::create(platform::join({platform::tempDir(), addonTempPrefix(name) + ".zip"}), 0666);
        if (!created) {
          createError = created.error();
          return fail(std::move(created).error());
        }
        cleanup.path = created->path();
        out.emplace(std::move(*created));
        return {};
      },
      [&](std::string_view block) -> Result<void> {
        TRY(out->file().write(block));
        downloaded += static_cast<int64_t>(block.size());
        if (total > 0) {
          double pct = static_cast<double>(downloaded) / static_cast<double>(total) * 100;
          ctx.emit(events::kAddonProgress, AddonProgress{std::string(name), downloaded, total, pct});
        }
        return {};
      },
  };
  net::Request req;
  req.url = std::string(url);
  if (auto sent = http.stream(ctx, req, sink); !sent) {
    if (!answered) return failWrap("connect to download server", std::move(sent).error());
    if (status > 299) return fail("server returned status: " + std::to_string(status));
    if (createError) return failWrap("create temp zip", std::move(*createError));
    return fail(std::move(sent).error());
  }
  if (!out) return fail("connect to download server: no reply");
  TRY(out->file().close());
  ctx.emit(events::kStatusMessage, "Installing " + std::string(name) + "...");

  TRY(installAddonArchive(ctx, locks, cleanup.path, folder));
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
  // it finds, which must then be leftovers of a killed run, not a neighbour's.
  auto held = TRY(locks.acquire(ctx, addonsFolder));
  sweepStaging(addonsFolder);
  auto stage = platform::makeUniqueFolder(addonsFolder, kStagePrefix);
  if (!stage) return failWrap("extract addon", std::move(stage).error());
  RemoveTreeOnExit staged{*stage};

  // The staging folder stands for the add-on folder: a single add-on goes
  // into a folder of its name inside it, a pack straight into it.
  std::string into = dest == addonsFolder ? *stage : platform::join({*stage, dest.substr(dest.rfind('/') + 1)});
  if (auto x = archive::unzip(ctx, archivePath, into, "Installing"); !x) {
    return failWrap("extract addon", std::move(x).error());
  }
  // Each add-on folder (and any file) at the top is swapped in whole, in one
  // step: a reader or a kill sees the previous version or the new one. The
  // previous version ends in the staging folder and goes with it.
  auto items = platform::readDir(*stage);
  if (!items) return failWrap("install addon", std::move(items).error());
  for (const auto& item : *items) {
    std::string from = platform::join({*stage, item.name});
    std::string to = platform::join({addonsFolder, item.name});
    auto there = platform::fileInfo(to, platform::Links::noFollow);
    if (!there && !there.error().notExist()) return failWrap("install addon", std::move(there).error());
    auto swapped = there ? platform::exchange(from, to) : platform::renameNoReplace(from, to);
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
