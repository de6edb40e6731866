#include "core/profile/materialize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/case_path.h"
#include "core/platform/disk_space.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::profile {

namespace {

constexpr std::string_view kBaseFiles[] = {
    "Wow.exe",           "WowError.exe",    "Battle.net.dll",    "dbghelp.dll",
    "DivxDecoder.dll",   "ijl15.dll",       "msvcr80.dll",       "Scan.dll",
    "unicows.dll",       "Data/common.MPQ", "Data/common-2.MPQ", "Data/expansion.MPQ",
    "Data/lichking.MPQ", "Data/patch.MPQ",  "Data/patch-2.MPQ",  "Data/patch-3.MPQ",
};

constexpr std::string_view kLocaleFiles[] = {
    "Data/{locale}/locale-{locale}.MPQ",
    "Data/{locale}/expansion-locale-{locale}.MPQ",
    "Data/{locale}/lichking-locale-{locale}.MPQ",
    "Data/{locale}/patch-{locale}.MPQ",
    "Data/{locale}/patch-{locale}-2.MPQ",
    "Data/{locale}/patch-{locale}-3.MPQ",
    "Data/{locale}/speech-{locale}.MPQ",
    "Data/{locale}/expansion-speech-{locale}.MPQ",
    "Data/{locale}/lichking-speech-{locale}.MPQ",
    "Data/{locale}/backup-{locale}.MPQ",
    "Data/{locale}/base-{locale}.MPQ",
};

std::string replaceAll(std::string_view s, std::string_view what, std::string_view with) {
  std::string out;
  for (size_t i = 0;;) {
    size_t j = s.find(what, i);
    if (j == std::string_view::npos) {
      out += s.substr(i);
      return out;
    }
    out += s.substr(i, j - i);
    out += with;
    i = j + what.size();
  }
}

// The cause's own words without the paths it repeats: the system's reason
// when it has one. The caller's context names the paths once.
std::string reasonOf(const Error& e) { return e.errnum() != 0 ? std::strerror(e.errnum()) : e.message(); }

std::unexpected<Error> failAbout(const std::string& context, Error cause) {
  std::string text = context + ": " + reasonOf(cause);
  return fail(Error::withCause(std::move(text), std::move(cause)));
}

// Whether `target` is a cut copy of `source`: shorter, and its bytes are
// the start of the source's. A realm's own file in its place differs early
// on (an MPQ's header holds its size), so only a few blocks are read for it.
bool isCutCopy(const std::string& source, const platform::FileInfo& src, const std::string& target,
               const platform::FileInfo& tgt) {
  if (!tgt.isRegular || tgt.size >= src.size) return false;
  if (tgt.device == src.device && tgt.inode == src.inode) return false;
  auto a = platform::File::open(source);
  auto b = platform::File::open(target);
  // Unreadable: not ours to judge; the run goes on as it always did.
  if (!a || !b) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (int64_t left = tgt.size; left > 0;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(x.size())));
    auto n = a->read(x.data(), want);
    auto m = b->read(y.data(), want);
    if (!n || !m || *n == 0 || *n != *m) return false;
    if (std::memcmp(x.data(), y.data(), *n) != 0) return false;
    left -= static_cast<int64_t>(*n);
  }
  return true;
}

}  // namespace

std::vector<std::string> workList(std::string_view locale) {
  std::vector<std::string> out(std::begin(kBaseFiles), std::end(kBaseFiles));
  for (auto f : kLocaleFiles) out.push_back(replaceAll(f, "{locale}", locale));
  return out;
}

Result<void> materializeBase(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale) {
  return materializeWith(ctx, baseInstall, profileRoot, locale, platform::hardLink);
}

Result<void> materializeWith(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale, const LinkFn& link, const FreeSpaceFn& freeSpace) {
  if (baseInstall.empty() || profileRoot.empty() || locale.empty()) {
    return fail("baseInstall, profileRoot, locale all required");
  }
  auto entries = workList(locale);
  // Each name is looked up in any letter case on both sides: a base copied
  // from Windows may say "data/patch-3.mpq", and a profile that has a "data"
  // folder must not get a second "Data" beside it.
  std::vector<std::string> sources, targets;
  for (const auto& entry : entries) {
    sources.push_back(platform::resolveCasePath(baseInstall, entry));
    targets.push_back(platform::resolveCasePath(profileRoot, entry));
  }

  // What a killed copy left beside its name goes now, also in a folder
  // where nothing is missing any more.
  std::set<std::string> folders;
  for (const auto& t : targets) folders.insert(platform::join({t, ".."}));
  for (const auto& f : folders) platform::sweepLeftovers(f);

  // Files that neither a link nor a reflink can give: their bytes are copied
  // once every other file is in place, after one word about how much.
  struct Pending {
    std::string source, target;
    int64_t size;
  };
  std::vector<Pending> copies;
  std::optional<Error> whyCopy;

  const int total = static_cast<int>(entries.size());
  for (int k = 1; k <= total; ++k) {
    const std::string& entry = entries[static_cast<size_t>(k - 1)];
    const std::string& source = sources[static_cast<size_t>(k - 1)];
    const std::string& target = targets[static_cast<size_t>(k - 1)];

    auto src = platform::fileInfo(source);
    if (!src) {
      // Optional files (WowError.exe, backup MPQs...) may be missing from a base.
      if (src.error().notExist()) continue;
      return failAbout("stat " + source, std::move(src).error());
    }
    if (src->isDir) return fail(source + " is a directory, expected file");
    // Whatever is there stays, as it may be a realm's patched file, unless it
    // is the start of its base file: a copy that an earlier version wrote in
    // place and that was cut short.
    bool repair = false;
    if (auto there = platform::fileInfo(target)) {
      if (!isCutCopy(source, *src, target, *there)) continue;
      repair = true;
    } else if (platform::fileInfo(target, platform::Links::noFollow)) {
      // A symbolic link pointing nowhere, as earlier versions linked a base
      // file that was one: replaced by what it should have been.
      if (auto r = platform::remove(target); !r) return failAbout("hardlink " + source + " -> " + target, r.error());
    }

    std::string parent = platform::join({target, ".."});
    if (auto r = platform::mkdirAll(parent); !r) return failAbout("mkdir " + parent, std::move(r).error());

    ctx.emit(events::kStatusMessage, "Preparing base files " + std::to_string(k) + "/" + std::to_string(total) + " — " +
                                         std::string(platform::lastElement(entry)));

    if (repair) {
      if (!platform::cloneFile(source, target)) copies.push_back({source, target, src->size});
      continue;
    }
    auto linked = link(source, target);
    if (linked) continue;
    if (!isCrossDeviceErr(linked.error()) && !isLinkUnsupportedErr(linked.error())) {
      return failAbout("hardlink " + source + " -> " + target, std::move(linked).error());
    }
    // Another volume, links refused (a root-owned installation and
    // fs.protected_hardlinks), a folder linked to another disk: a reflink
    // still costs nothing where the file system has them.
    if (platform::cloneFile(source, target)) continue;
    if (!whyCopy) whyCopy = std::move(linked).error();
    copies.push_back({source, target, src->size});
  }
  if (copies.empty()) return {};

  int64_t bytes = 0;
  for (const auto& c : copies) bytes += c.size;
  // Checked before the first byte moves, so a full disk is told at once and
  // not found out gigabytes later.
  if (auto room = freeSpace ? freeSpace(std::string(profileRoot)) : platform::freeSpace(std::string(profileRoot));
      room && static_cast<uint64_t>(bytes) > *room) {
    return failKind(kDiskFull, "not enough free disk space in " + std::string(profileRoot) + ": the profile needs " +
                                   humanSize(bytes) + ", " + humanSize(static_cast<int64_t>(*room)) + " free");
  }
  std::string why = whyCopy ? " (the files cannot be linked here: " + reasonOf(*whyCopy) + ")" : "";
  ctx.emit(events::kStatusMessage, "Copying " + std::to_string(copies.size()) +
                                       (copies.size() == 1 ? " base file, " : " base files, ") + humanSize(bytes) +
                                       ", into the profile" + why +
                                       ". This is a one-time step and may take several minutes.");
  for (const auto& c : copies) {
    if (auto r = copyFile(c.source, c.target); !r) return failAbout("copy " + c.source + " -> " + c.target, r.error());
  }
  return {};
}

std::string humanSize(int64_t bytes) {
  constexpr double kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  auto b = static_cast<double>(bytes);
  char out[32];
  if (b >= kGB) {
    std::snprintf(out, sizeof out, "%.1f GB", b / kGB);
  } else if (b >= kMB) {
    std::snprintf(out, sizeof out, "%.1f MB", b / kMB);
  } else if (b >= kKB) {
    std::snprintf(out, sizeof out, "%.0f KB", b / kKB);
  } else {
    std::snprintf(out, sizeof out, "%lld bytes", static_cast<long long>(bytes));
  }
  return out;
}

bool sameVolume(std::string_view a, std::string_view b) { return platform::sameVolume(a, b); }

Result<void> copyFile(const std::string& source, const std::string& target) {
  return platform::copyFile(source, target);
}

namespace {

bool mentionsAny(const std::string& text, std::initializer_list<std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

}  // namespace

bool isCrossDeviceErr(const Error& err) {
  return err.crossDevice() || mentionsAny(text::lowerAscii(err.message()), {"different drive", "different disk drive",
                                                                            "not same device", "cross-device"});
}

bool isLinkUnsupportedErr(const Error& err) {
  return mentionsAny(text::lowerAscii(err.message()),
                     {"not supported", "operation not permitted", "incorrect function"});
}

}  // namespace taldrove::profile
