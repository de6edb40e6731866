#include "app/preflight.h"

#include "core/downloader/downloader.h"
#include "core/downloader/verified_index.h"

namespace taldrove::app {

std::vector<std::string> changedFiles(const std::string& stateRoot, const std::string& profileRoot,
                                      const InstalledSet& installed) {
  auto index = downloader::VerifiedIndex::open(stateRoot, profileRoot);
  std::vector<std::string> changed;
  bool read = false;
  for (const auto& f : installed.Files) {
    auto dest = downloader::destinationPath(profileRoot, f.Path);
    if (!dest) {
      changed.push_back(f.Path);
      continue;
    }
    if (index.matches(f.Path, *dest, f.SHA256)) continue;
    // The stat matches but is too close to its check to be trusted (a sync a
    // moment ago): this one file is read.
    if (index.digestByStat(f.Path, *dest) == f.SHA256) {
      auto before = platform::fileInfo(*dest);
      const int64_t started = downloader::VerifiedIndex::nowNs();
      if (before && downloader::verifyHash(*dest, f.SHA256).match) {
        index.record(f.Path, *dest, f.SHA256, *before, started);
        read = true;
        continue;
      }
    }
    changed.push_back(f.Path);
  }
  // Only saves reading those files again next time.
  if (read) (void)index.save();
  return changed;
}

}  // namespace taldrove::app
