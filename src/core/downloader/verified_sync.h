#pragma once
// A sync that remembers what it verified, and changes an installation all at
// once or not at all. Each selected file is taken as verified from the
// profile's index when its stat still matches (a sync), or read in full (a
// verify, or any file the index cannot vouch for). A file that is missing or
// wrong is first brought to the profile's staging folder, named by its
// SHA-256 (by delta from the installed file where the realm offers one, else
// whole; both resume). Only when every such file is staged and verified are
// they moved into place, one after another. A failure or cancel before that
// leaves every installed file as it was, and the staged files stay for the
// next attempt.

#include <functional>
#include <vector>

#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/downloader/verified_index.h"
#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::downloader {

enum class CheckMode {
  // Trust the index where the stat matches.
  quick,
  // Read every file, whatever the index says.
  full,
};

struct CheckOptions {
  CheckMode mode = CheckMode::quick;
  // All files of the manifest instead of the required ones.
  bool includeOptional = false;
  // Optional files already on disk are checked too (a verify repairs what
  // the player has, without downloading packs that were never chosen).
  bool includePresentOptional = false;
};

// The caller's part in a sync: what the installed version holds, and the
// two moments when the installation stops being whole.
struct SyncHooks {
  // Whether `sha256` is the digest the installed version has at `path`.
  std::function<bool(const std::string& path, const std::string& sha256)> installedHas;
  // A file of the installed version was found missing or changed (once).
  std::function<Result<void>()> onDamage;
  // Every file is staged; the first is about to be moved into place.
  std::function<Result<void>()> beforeCommit;
};

// The folder, inside the profile, where a sync stages its files.
std::string stagingDir(const std::string& root);

struct CheckCounts {
  int checked = 0;
  // Files that were missing or wrong and have been downloaded.
  int repaired = 0;
  // The selected files of the manifest, each now verified in place.
  std::vector<const manifest::File*> inPlace;
};

// Events: "download:done" per file verified or staged, the
// download events of each transfer, "download:error" for the file that
// failed. Before anything is fetched the volume must have room for every
// file still to stage ("not enough free disk space in ...").
Result<CheckCounts> syncWithIndex(const Downloader& dl, const Context& ctx, const std::string& root,
                                  const manifest::Manifest& m, const CheckOptions& opts, VerifiedIndex& index,
                                  const SyncHooks& hooks = {});

}  // namespace taldrove::downloader
