/*
 * Marks, then sweeps: the digests found through each verified-*.json index go into one set, and
 * only then are .zck files whose names are neither in that set nor the one to keep removed.
 */
#include "core/downloader/kept_headers.h"

#include <set>

#include "core/downloader/verified_index.h"
#include "core/downloader/verified_sync.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

// The digests of the versions the profile of one index file holds: those
// its entries were verified against and those staged in it.
void versionsOf(const std::string& stateDir, const std::string& indexFile, std::set<std::string, std::less<>>& held) {
  const VerifiedIndex index = VerifiedIndex::read(stateDir, indexFile);
  held.merge(index.digests());
  // Without a root there is no staging folder to list; the index's own digests are already in the
  // set.
  if (index.root().empty()) return;
  if (auto staged = platform::readDir(stagingDir(index.root()))) {
    for (const auto& e : *staged) held.insert(e.name);
  }
}

}  // namespace

void sweepKeptHeaders(const std::string& stateDir, std::string_view keep) {
  if (stateDir.empty()) return;
  const std::string dir = platform::join({stateDir, "zck-headers"});
  auto kept = platform::readDir(dir);
  if (!kept || kept->empty()) return;
  auto entries = platform::readDir(stateDir);
  // Stops here because an empty set would make every header but `keep` look unheld.
  if (!entries) return;
  std::set<std::string, std::less<>> held;
  for (const auto& e : *entries) {
    if (!e.isDir && e.name.starts_with("verified-") && e.name.ends_with(".json"))
      versionsOf(stateDir, platform::join({stateDir, e.name}), held);
  }
  for (const auto& e : *kept) {
    if (e.isDir || !e.name.ends_with(".zck")) continue;
    // Drops the four characters of ".zck": "ab12.zck" gives "ab12". The view borrows from e.name.
    const std::string_view sha = std::string_view(e.name).substr(0, e.name.size() - 4);
    if (sha == keep || held.contains(sha)) continue;
    (void)platform::remove(platform::join({dir, e.name}));
  }
}

}  // namespace taldrove::downloader
