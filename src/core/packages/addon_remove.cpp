/*
 * Takes an add-on out of a profile by moving its folders into a staging folder that is deleted
 * with its contents. removeAddon settles the names first, from the record or else from the id, and
 * checks them; only then does it take the folder's lock, look for what is present, move it and
 * drop the record. A failed move is rolled back before the error is returned.
 */
#include "core/packages/addon_remove.h"

#include <cerrno>

#include "core/error/kind.h"
#include "core/packages/addon_record.h"
#include "core/packages/addons.h"
#include "core/packages/staging.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::packages {

namespace {

bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.starts_with(kStagePrefix)) return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end just before that
  // character.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> removeAddon(const Context& ctx, PathLocks& locks, std::string_view profileRoot,
                                             std::string_view addonId) {
  const std::string folder = addonsDir(profileRoot);
  const std::string what = "remove add-on " + quote(addonId);
  auto record = readAddonRecord(folder, addonId);
  if (!record) return failWrap(what, std::move(record).error());

  std::vector<std::string> folders;
  if (*record) {
    folders = (*record)->folders;
  } else {
    if (!plainName(addonId)) return failKind(kInvalidArgument, what + ": not one plain folder name");
    folders.emplace_back(addonId);
  }
  // A record is outside input too: each of its names must stay one folder.
  for (const auto& f : folders) {
    if (!plainName(f)) return failKind(kInvalidArgument, what + ": invalid folder name " + quote(f) + " in its record");
  }

  // Installs into this folder take the same lock: neither sees the other half done.
  auto held = TRY(locks.acquire(ctx, folder));
  std::vector<std::string> present;
  for (const auto& f : folders) {
    // toggleAddon renames between these two forms, so for "Foo" both "Foo" and "Foo.disabled" are
    // looked for.
    for (const std::string& name : {f, f + ".disabled"}) {
      if (platform::fileInfo(platform::join({folder, name}), platform::Links::noFollow)) present.push_back(name);
    }
  }
  // With a record but no folders the call goes on: it deletes the leftover record and answers with
  // an empty list.
  if (present.empty() && !*record)
    return fail(Error::withCause(what + ": it is not installed", Error::sys(folder, ENOENT)));

  sweepStaging(folder);
  if (!present.empty()) {
    auto stage = Staging::create(folder);
    if (!stage) return failWrap(what, std::move(stage).error());
    std::vector<std::string> moved;
    for (const auto& name : present) {
      auto out = platform::rename(platform::join({folder, name}), platform::join({stage->path(), name}));
      if (!out) {
        // All or nothing: what already left goes back.
        for (const auto& m : moved)
          (void)platform::renameNoReplace(platform::join({stage->path(), m}), platform::join({folder, m}));
        return failWrap(what, std::move(out).error());
      }
      moved.push_back(name);
    }
    // The staging folder and all it holds go as `stage` ends.
  }
  // Reached only after every move succeeded; a failure above keeps the record, so a retry still
  // knows the folders.
  if (*record) {
    auto gone = platform::remove(addonRecordPath(folder, addonId));
    if (!gone && !gone.error().notExist()) return failWrap(what, std::move(gone).error());
  }
  return present;
}

}  // namespace taldrove::packages
