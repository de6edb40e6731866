#include "app/preflight.h"

#include "core/downloader/downloader.h"
#include "core/downloader/verified_index.h"
#include "core/platform/paths.h"

namespace taldrove::app {

std::vector<std::string> changedFiles(const std::string& stateRoot, const std::string& profileRoot,
                                      const InstalledSet& installed) {
  auto index = downloader::VerifiedIndex::open(stateRoot, profileRoot);
  std::vector<std::string> changed;
  bool read = false;
  const std::string root = platform::clean(profileRoot);
  const std::string prefix = root.ends_with(platform::kSeparator) ? root : root + platform::kSeparator;
  for (const auto& f : installed.files) {
    // One stat per file when the path is spelled as it was verified: a stat
    // that matches the entry is the verified file, whatever the letter case
    // of other spellings. Only a miss pays for the case lookup.
    const std::string plain = platform::join({root, platform::fromSlash(f.path)});
    if (plain.starts_with(prefix) && plain.size() > prefix.size() && index.matches(f.path, plain, f.sha256)) continue;
    auto dest = downloader::destinationPath(profileRoot, f.path);
    if (!dest) {
      changed.push_back(f.path);
      continue;
    }
    if (index.matches(f.path, *dest, f.sha256)) continue;
    // The stat matches but is too close to its check to be trusted (a sync a
    // moment ago): this one file is read.
    if (index.digestByStat(f.path, *dest) == f.sha256) {
      auto before = platform::fileInfo(*dest);
      const int64_t started = downloader::VerifiedIndex::nowNs();
      if (before && downloader::verifyHash(*dest, f.sha256).match) {
        index.record(f.path, *dest, f.sha256, *before, started);
        read = true;
        continue;
      }
    }
    changed.push_back(f.path);
  }
  // Only saves reading those files again next time.
  if (read) (void)index.save();
  return changed;
}

}  // namespace taldrove::app
