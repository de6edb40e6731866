#include "core/packages/addons.h"

#include <cctype>
#include <optional>

#include "core/archive/unzip.h"
#include "core/events/payloads.h"
#include "core/platform/fileio.h"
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
    if (!path.empty()) (void)platform::removeFile(path);
  }
};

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

Result<void> downloadAndExtractAddon(const Context& ctx, net::Client& http, std::string_view profileRoot,
                                     std::string_view url, std::string_view name) {
  const std::string folder = addonsDir(profileRoot);
  if (auto made = platform::mkdirAll(folder, 0755); !made) return failWrap("create addons folder", std::move(made).error());

  RemoveOnExit cleanup;
  ctx.emit(events::kStatusMessage, "Installing addon " + std::string(name) + "...");

  std::optional<platform::OutFile> out;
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
        auto created = platform::OutFile::createUnique(platform::tempDir(), addonTempPrefix(name), ".zip", 0666);
        if (!created) {
          createError = created.error();
          return fail(std::move(created).error());
        }
        cleanup.path = created->path();
        out.emplace(std::move(*created));
        return {};
      },
      [&](std::string_view block) -> Result<void> {
        TRY(out->write(block));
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
  TRY(out->close());
  ctx.emit(events::kStatusMessage, "Installing " + std::string(name) + "...");

  auto names = archive::entryNames(cleanup.path);
  if (!names) return failWrap("read zip", std::move(names).error());
  std::string dest = addonDestination(folder, *names);
  // The last point at which a cancel stops the install: unpacking over the
  // previous version is not stopped half way, so an add-on is never left a
  // mix of two versions.
  TRY(ctx.err());
  if (auto x = archive::unzip(ctx.detached(), cleanup.path, dest, "Installing"); !x) {
    return failWrap("extract addon", std::move(x).error());
  }
  ctx.emit(events::kStatusMessage, std::string(name) + " installed successfully!");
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
    if (e.isDir) out.push_back(std::move(e.name));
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
    auto there = platform::pathInfo(from, false);
    if (!there || !there->exists) continue;
    // Without replacing: an add-on folder already at the target stays as it is.
    (void)platform::renameNoReplace(from, to);
  }
  return {};
}

}  // namespace taldrove::packages
