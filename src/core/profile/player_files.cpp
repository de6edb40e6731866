/*
 * Brings the player's folders into a profile in three passes. plan first walks the base and lists
 * the files that the profile lacks, before anything is written. Each listed file is then cloned,
 * and those that cannot be cloned are collected. Only that remainder is measured against the free
 * space, announced and copied byte by byte.
 */
#include "core/profile/player_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/case_path.h"
#include "core/platform/disk_space.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/profile/materialize.h"

namespace taldrove::profile {

namespace {

// Folders linked into themselves would otherwise be walked for ever.
constexpr int kMaxDepth = 32;

struct Planned {
  std::string source, target;
  int64_t size;
};

// Appends to out and creates nothing, so an unreadable folder ends the run before the profile
// changes. Folders are not recorded themselves, so one without files to bring does not appear in
// the profile.
Result<void> plan(const std::string& from, const std::string& to, int depth, std::vector<Planned>& out) {
  // Depths 0 to 32 are read; anything deeper is left out without an error, so a link loop ends the
  // descent rather than the whole run.
  if (depth > kMaxDepth) return {};
  auto entries = platform::readDir(from);
  if (!entries) return fail(std::move(entries).error());
  for (const auto& e : *entries) {
    std::string source = platform::join({from, e.name});
    // Links are followed: the profile gets what they point to, as a file of its own.
    auto info = platform::fileInfo(source);
    if (!info) continue;  // a dangling link has nothing to bring
    std::string target = platform::resolveCasePath(to, e.name);
    // The target is checked without following links, so even a dangling link in the profile counts
    // as present and is left alone.
    if (info->isDir) {
      TRY(plan(source, target, depth + 1, out));
    } else if (info->isRegular && !platform::fileInfo(target, platform::Links::noFollow)) {
      out.push_back({std::move(source), std::move(target), info->size});
    }
  }
  return {};
}

std::string reasonOf(const Error& e) { return e.errnum() != 0 ? std::strerror(e.errnum()) : e.message(); }

}  // namespace

Result<void> copyPlayerFiles(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot) {
  std::vector<Planned> files;
  for (auto rel : kPlayerFolders) {
    std::string from = platform::resolveCasePath(baseInstall, rel);
    auto info = platform::fileInfo(from);
    // A base without one of these folders is normal, as is a plain file in its place; neither is
    // an error.
    if (!info || !info->isDir) continue;
    if (auto r = plan(from, platform::resolveCasePath(profileRoot, rel), 0, files); !r)
      return fail(Error::withCause("read " + from + ": " + reasonOf(r.error()), r.error()));
  }

  std::vector<Planned> copies;
  for (auto& f : files) {
    std::string parent = platform::join({f.target, ".."});
    if (auto r = platform::mkdirAll(parent); !r)
      return fail(Error::withCause("mkdir " + parent + ": " + reasonOf(r.error()), r.error()));
    // f is moved from only when cloning fails, after its paths were last used here.
    if (!platform::cloneFile(f.source, f.target)) copies.push_back(std::move(f));
  }
  if (copies.empty()) return {};

  int64_t bytes = 0;
  for (const auto& c : copies) bytes += c.size;
  // When the free space cannot be read, copying goes ahead and a full disk shows up as a copy
  // error. Cloned files are not counted in bytes.
  if (auto room = platform::freeSpace(std::string(profileRoot)); room && static_cast<uint64_t>(bytes) > *room) {
    return failKind(kDiskFull, "not enough free disk space in " + std::string(profileRoot) + ": the profile needs " +
                                   humanSize(bytes) + ", " + humanSize(static_cast<int64_t>(*room)) + " free");
  }
  ctx.emit(events::kStatusMessage, "Copying your settings and add-ons, " + std::to_string(copies.size()) +
                                       (copies.size() == 1 ? " file, " : " files, ") + humanSize(bytes) +
                                       ", into the profile.");
  // A failure stops here and leaves the files already brought over; Manager::create removes the
  // whole folder if it made it.
  for (const auto& c : copies) {
    if (auto r = platform::copyFile(c.source, c.target); !r)
      return fail(Error::withCause("copy " + c.source + " -> " + c.target + ": " + reasonOf(r.error()), r.error()));
  }
  return {};
}

}  // namespace taldrove::profile
