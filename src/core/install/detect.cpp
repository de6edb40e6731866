#include "core/install/detect.h"

#include <set>

#include "core/platform/case_path.h"
#include "core/platform/fs.h"
#include "core/platform/install_roots.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::install {

namespace {

std::unexpected<Error> invalid(std::string_view detail) {
  return fail(Error::withCause(std::string(kErrInvalidInstall.text) + ": " + std::string(detail),
                               Error::of(kErrInvalidInstall)));
}

// The locale code a folder name stands for, in any letter case; "" for none.
std::string_view knownLocaleOf(std::string_view name) {
  for (auto code : kKnownLocales) {
    if (text::equalsIgnoringAsciiCase(code, name)) return code;
  }
  return {};
}

// Suffixes of the usual install folders below a drive root, written with "/".
constexpr std::string_view kDriveSuffixes[] = {
    "/Program Files/World of Warcraft",
    "/Program Files (x86)/World of Warcraft",
    "/Games/World of Warcraft",
    "/World of Warcraft",
    "/WoW",
    "/WoW 3.3.5a",
    "/World of Warcraft 3.3.5a",
};

}  // namespace

Result<Install> validate(std::string_view given) {
  // The system would read such a path only up to the NUL, which may well name
  // another folder that passes every test below.
  if (given.find('\0') != std::string_view::npos) return invalid("path " + quote(given) + " contains a NUL byte");
  // A relative folder means something else once the working folder changes
  // (the launcher started from elsewhere), so it is kept absolute; an
  // absolute one stays exactly as given.
  std::string root(given);
  if (!root.empty() && root.front() != '/') {
    auto abs = platform::absolute(root);
    if (!abs) return invalid("cannot make " + quote(root) + " absolute: " + abs.error().message());
    root = std::move(*abs);
  }
  // Names are looked up in any letter case, as the game under Wine does.
  std::string wowExe = platform::resolveCasePath(root, "Wow.exe");
  // Any failure counts as missing; only existence is tested, so a folder
  // named Wow.exe passes.
  if (!platform::fileInfo(wowExe)) return invalid("missing Wow.exe");

  if (!platform::fileInfo(platform::resolveCasePath(root, "Data/common.MPQ")))
    return invalid("missing Data/common.MPQ");

  std::string locale = TRY(detectLocale(platform::resolveCasePath(root, "Data")));
  return Install{std::move(root), std::move(locale), std::move(wowExe), ""};
}

Result<std::string> detectLocale(std::string_view dataDir) {
  auto entries = platform::readDir(std::string(dataDir));
  if (!entries) return failWrap("read Data dir", std::move(entries).error());
  for (const auto& e : *entries) {
    std::string_view code = knownLocaleOf(e.name);
    if (!e.isDir || code.empty()) continue;
    std::string mpq = "locale-" + std::string(code) + ".MPQ";
    if (platform::fileInfo(platform::resolveCasePath(platform::join({dataDir, e.name}), mpq))) return std::string(code);
  }
  return invalid("no locale folder found in Data/");
}

std::vector<std::string> commonPaths() {
  std::vector<std::string> out;
  for (const auto& drive : platform::installDriveRoots()) {
    for (auto suffix : kDriveSuffixes) out.push_back(drive + platform::fromSlash(suffix));
  }
  if (std::string home = platform::userProfileDir(); !home.empty()) {
    out.push_back(platform::join({home, "Desktop", "World of Warcraft"}));
    out.push_back(platform::join({home, "Documents", "World of Warcraft"}));
  }
  return out;
}

std::vector<Install> autoDetect() { return detectAmong(commonPaths()); }

std::vector<Install> detectAmong(const std::vector<std::string>& candidates) {
  std::set<std::string> seen;
  std::vector<Install> found;
  for (const auto& candidate : candidates) {
    auto abs = platform::absolute(candidate);
    if (!abs) continue;
    std::string key = text::lowerAscii(*abs);
    // Recorded before validating, so a folder is tried at most once.
    if (!seen.insert(key).second) continue;
    if (auto inst = validate(*abs)) found.push_back(std::move(*inst));
  }
  return found;
}

}  // namespace taldrove::install
