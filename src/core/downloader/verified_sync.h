#pragma once
// A sync that remembers what it verified. Each selected file is taken as
// verified from the profile's index when its stat still matches (a sync), or
// read in full (a verify, or any file the index cannot vouch for); a file
// whose digest is wrong or which is missing is downloaded as in any sync.
// The index is refreshed with what was checked and saved at the end, also
// when a file fails, so the work done so far is not repeated.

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

struct CheckCounts {
  int checked = 0;
  // Files that were missing or wrong and have been downloaded.
  int repaired = 0;
};

// Events as SyncManifest: "download:done" per file in place, the download
// events of each transfer, "download:error" for the file that failed.
Result<CheckCounts> syncWithIndex(const Downloader& dl, const Context& ctx, const std::string& root,
                                  const manifest::Manifest& m, const CheckOptions& opts, VerifiedIndex& index);

}  // namespace taldrove::downloader
