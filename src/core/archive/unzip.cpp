#include "core/archive/unzip.h"

#include <cmath>

#include "core/archive/zip_reader.h"
#include "core/events/payloads.h"
#include "core/platform/fileio.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::archive {

namespace {

// Small enough to stay in the CPU cache between the read, the checksum and the
// write: a 1 MiB buffer cost twice the system time of this one (800 MiB
// archive, bench/extract), 64 KiB no less than this.
constexpr size_t kCopyBuffer = 256 << 10;

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes one entry beside its target and renames it over the target, so an
// existing file there (perhaps a hard link into the player's installation)
// is replaced, never written into.
Result<void> extractFile(const ZipReader& zr, uint64_t index, const EntryInfo& info, const std::string& target,
                         std::string& buffer) {
  auto existing = TRY(platform::pathInfo(target, false));
  if (existing.exists) {
    if (existing.isDir) return failSys("open " + target, EISDIR);
    // A file its owner may not write is kept, as writing into it would fail.
    if (existing.isRegular && !(existing.perm & 0200)) return failSys("open " + target, EACCES);
  }
  std::string dir = parentOf(target);
  auto out = TRY(platform::OutFile::createUnique(dir, ".taldrove-", ".tmp", info.perm));
  auto written = zr.read(index, info.name, buffer, [&](std::string_view block) { return out.write(block); });
  if (written) written = out.close();
  if (written) written = platform::rename(out.path(), target);
  if (!written) {
    (void)out.close();
    (void)platform::removeFile(out.path());
    return written;
  }
  return {};
}

void reportProgress(const Context& ctx, std::string_view label, const std::string& name, uint64_t handled,
                    uint64_t count) {
  double pct = static_cast<double>(handled) / static_cast<double>(count) * 100;
  ctx.emit(events::kStatusMessage,
           std::string(label) + ": " + std::to_string(static_cast<int64_t>(std::trunc(pct))) + "%...");
  ctx.emit(events::kDownloadProgress, events::ProgressPayload{name, static_cast<int64_t>(handled),
                                                              static_cast<int64_t>(count), 0, pct});
}

}  // namespace

std::string commonRoot(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  const std::string& first = names.front();
  auto slash = first.find('/');
  if (slash == std::string::npos || slash == 0) return "";
  std::string top = first.substr(0, slash);
  std::string candidate = top + "/";
  for (const auto& n : names) {
    if (n == top || n.starts_with(candidate)) continue;
    return "";
  }
  return candidate;
}

Result<std::vector<std::string>> entryNames(const std::string& archivePath) {
  auto zr = TRY(ZipReader::open(archivePath));
  std::vector<std::string> names;
  names.reserve(zr.count());
  for (uint64_t i = 0; i < zr.count(); ++i) names.push_back(TRY(zr.entry(i)).name);
  return names;
}

Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest,
                   std::string_view label) {
  auto zr = TRY(ZipReader::open(archivePath));
  const uint64_t count = zr.count();
  std::vector<EntryInfo> entries;
  entries.reserve(count);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    entries.push_back(TRY(zr.entry(i)));
    names.push_back(entries.back().name);
  }
  const std::string root = commonRoot(names);

  const std::string cleanDest = platform::clean(dest);
  const std::string guard = cleanDest.ends_with('/') ? cleanDest : cleanDest + "/";
  std::string buffer(kCopyBuffer, '\0');
  std::string lastParent;

  for (uint64_t i = 0; i < count; ++i) {
    TRY(ctx.err());
    const EntryInfo& e = entries[i];
    std::string name = e.name.starts_with(root) ? e.name.substr(root.size()) : e.name;
    if (name.empty()) continue;
    std::string target = platform::join({dest, platform::fromSlash(name)});
    if (!target.starts_with(guard)) return fail(target + ": illegal file path");

    if (e.isDir) {
      // A folder that cannot be made is not fatal: a file needing it fails later.
      (void)platform::mkdirAll(target, 0777);
      continue;
    }
    std::string parent = parentOf(target);
    if (parent != lastParent) {
      TRY(platform::mkdirAll(parent, 0755));
      lastParent = parent;
    }
    TRY(extractFile(zr, i, e, target, buffer));
    if (i % 10 == 0 || i == count - 1) reportProgress(ctx, label, name, i + 1, count);
  }
  return {};
}

}  // namespace taldrove::archive
