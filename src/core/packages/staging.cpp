/*
 * Gives an install a uniquely named folder to build in, then moves each finished item to its final
 * name by a rename or an exchange.
 */
#include "core/packages/staging.h"

#include <cerrno>

#include "core/platform/folder_swap.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::packages {

Result<Staging> Staging::create(const std::string& dir) {
  return Staging(TRY(platform::makeUniqueFolder(dir, kStagePrefix)));
}

Staging::~Staging() {
  // A moved-from object has an empty path and removes nothing, so the folder is removed once.
  if (!path_.empty()) (void)platform::removeTree(path_);
}

void sweepStaging(const std::string& dir) {
  auto items = platform::readDir(dir);
  if (!items) return;
  for (const auto& item : *items) {
    if (item.name.starts_with(kStagePrefix)) (void)platform::removeTree(platform::join({dir, item.name}));
  }
}

Result<void> swapIn(const std::string& from, const std::string& to) {
  auto there = platform::fileInfo(to, platform::Links::noFollow);
  if (!there) {
    if (!there.error().notExist()) return fail(std::move(there).error());
    // If something takes the name after the look above, this fails instead of overwriting it.
    return platform::renameNoReplace(from, to);
  }
  auto staged = TRY(platform::fileInfo(from, platform::Links::noFollow));
  // Checked beforehand because an exchange may swap unlike kinds: a staged file meeting a folder
  // gives EISDIR, the reverse ENOTDIR.
  if (staged.isDir != there->isDir) return failSys("rename " + from + " " + to, there->isDir ? EISDIR : ENOTDIR);
  return platform::exchange(from, to);
}

}  // namespace taldrove::packages
