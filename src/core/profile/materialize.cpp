#include "core/profile/materialize.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string_view>
#include <vector>

#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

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

constexpr std::string_view kDifferentDrive =
    "Base install on different drive — copying ~5GB. This is a one-time step and may take several minutes.";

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

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string lastElement(std::string_view rel) {
  auto slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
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

Result<void> MaterializeBase(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale) {
  return materializeWith(ctx, baseInstall, profileRoot, locale, platform::hardLink);
}

Result<void> materializeWith(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale, const LinkFn& link) {
  if (baseInstall.empty() || profileRoot.empty() || locale.empty()) {
    return fail("baseInstall, profileRoot, locale all required");
  }
  auto entries = workList(locale);
  // Only a warning: a hard link is still tried first for every file.
  if (!sameVolume(baseInstall, profileRoot)) ctx.emit(events::kStatusMessage, kDifferentDrive);

  // What a killed copy left beside its name goes now, also in a folder
  // where nothing is missing any more.
  std::set<std::string> folders;
  for (const auto& entry : entries) folders.insert(platform::join({profileRoot, platform::fromSlash(entry), ".."}));
  for (const auto& f : folders) platform::sweepLeftovers(f);

  const int total = static_cast<int>(entries.size());
  for (int k = 1; k <= total; ++k) {
    const std::string& entry = entries[static_cast<size_t>(k - 1)];
    std::string rel = platform::fromSlash(entry);
    std::string source = platform::join({baseInstall, rel});
    std::string target = platform::join({profileRoot, rel});

    auto src = platform::fileInfo(source);
    if (!src) {
      // Optional files (WowError.exe, backup MPQs...) may be missing from a base.
      if (src.error().notExist()) continue;
      return failWrap("stat " + source, std::move(src).error());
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
      if (auto r = platform::remove(target); !r)
        return failWrap("hardlink " + source + " -> " + target, std::move(r).error());
    }

    std::string parent = platform::join({target, ".."});
    if (auto r = platform::mkdirAll(parent); !r) return failWrap("mkdir " + parent, std::move(r).error());

    ctx.emit(events::kStatusMessage,
             "Preparing base files " + std::to_string(k) + "/" + std::to_string(total) + " — " + lastElement(entry));

    if (repair) {
      if (auto c = copyFile(source, target); !c) {
        return failWrap("copy " + source + " -> " + target, std::move(c).error());
      }
      continue;
    }
    auto linked = link(source, target);
    if (linked) continue;
    if (isCrossDeviceErr(linked.error()) || isLinkUnsupportedErr(linked.error())) {
      if (auto c = copyFile(source, target); !c) {
        return failWrap("copy " + source + " -> " + target, std::move(c).error());
      }
      continue;
    }
    return failWrap("hardlink " + source + " -> " + target, std::move(linked).error());
  }
  return {};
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
  return err.crossDevice() || mentionsAny(lower(err.message()), {"different drive", "different disk drive",
                                                                 "not same device", "cross-device"});
}

bool isLinkUnsupportedErr(const Error& err) {
  return mentionsAny(lower(err.message()), {"not supported", "operation not permitted", "incorrect function"});
}

}  // namespace taldrove::profile
