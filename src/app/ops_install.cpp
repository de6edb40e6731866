// Bound operations that find and check game installations.

#include "app/operations.h"
#include "core/events/payloads.h"
#include "core/install/detect.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::app {

namespace {

// A validated installation as the page sees it.
struct DetectedInstall {
  std::string root;
  std::string locale;
  void toJson(json::Writer& w) const { w.beginObject().member("root", root).member("locale", locale).endObject(); }
};

// Narrows a validated install to the two fields the page receives; every answer and event in this
// file that carries an install goes through here.
DetectedInstall toDetected(const install::Install& i) { return {i.root, i.locale}; }

constexpr std::string_view kBrowseTitle = "Select your World of Warcraft install folder";
constexpr std::string_view kNoWowExe = "No Wow.exe in dropped items. Drop Wow.exe, the install folder, or use Browse.";
constexpr std::string_view kWowExeNotFull =
    "Wow.exe found, but its folder is not a full install (missing Data/<locale>/...). Use Browse to pick the full "
    "WoW folder, or drop the folder itself.";

// Compares only the last element of the path and ignores ASCII letter case, so "WOW.EXE" passes
// while "Wow.exe.bak" does not.
bool isWowExeName(std::string_view path) {
  return text::equalsIgnoringAsciiCase(platform::lastElement(path), "wow.exe");
}

}  // namespace

// Tries the paths in order and stops at the first valid install. Each call emits exactly one
// event: the install found, or a single error for the whole drop.
void App::handleDroppedPaths(const std::vector<std::string>& paths) const {
  Context ctx = context();
  std::optional<Error> lastErr;
  bool sawWowExe = false;
  for (const auto& path : paths) {
    // A std::string may hold a NUL, but system calls end the name there, so the path checked would
    // not be the path dropped.
    if (path.find('\0') != std::string::npos) {
      lastErr = Error("dropped path " + quote(path) + " contains a NUL byte");
      continue;
    }
    auto info = platform::fileInfo(path);
    // A path that cannot be looked up leaves lastErr unset; a drop of nothing else ends in
    // kNoWowExe.
    if (!info) continue;
    std::string candidate;
    if (info->isDir) {
      candidate = path;
    } else if (isWowExeName(path)) {
      sawWowExe = true;
      candidate = platform::join({path, ".."});
    } else {
      continue;
    }
    auto inst = install::validate(candidate);
    if (inst) {
      ctx.emit(events::kDropInstall, toDetected(*inst));
      return;
    }
    // A later failure replaces an earlier one, so the message shown is that of the last path that
    // failed.
    lastErr = std::move(inst).error();
  }
  // No error here means no path was a folder, a Wow.exe or a name with a NUL. Once a Wow.exe was
  // seen its hint wins, even if a folder dropped after it failed last.
  if (!lastErr) {
    ctx.emit(events::kDropError, kNoWowExe);
  } else if (sawWowExe) {
    ctx.emit(events::kDropError, kWowExeNotFull);
  } else {
    ctx.emit(events::kDropError, lastErr->message());
  }
}

void addInstallOperations(OperationTable& t) {
  t.add("ValidateInstall", {Arg::text}, [](App&, const Args& a) -> Result<std::string> {
    auto inst = TRY(install::validate(a.text(0)));
    return json::encode(toDetected(inst));
  });

  t.add("DetectInstalls", {}, [](App&, const Args&) -> Result<std::string> {
    std::vector<DetectedInstall> out;
    for (const auto& i : install::autoDetect()) out.push_back(toDetected(i));
    return json::encode(out);
  });

  t.add("BrowseForInstall", {}, [](App& app, const Args&) -> Result<std::string> {
    std::string folder = TRY(app.shell().chooseFolder(kBrowseTitle));
    // An empty choice answers null instead of an error, and is caught before validate sees it.
    if (folder.empty()) return nullResult();
    auto inst = TRY(install::validate(folder));
    return json::encode(toDetected(inst));
  });

  t.add("HandleDroppedPaths", {Arg::textList}, [](App& app, const Args& a) -> Result<std::string> {
    // The outcome reaches the page through the emitted event; the call itself answers null either
    // way.
    app.handleDroppedPaths(a.textList(0));
    return nullResult();
  });
}

}  // namespace taldrove::app
