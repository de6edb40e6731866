/*
 * Confirms that the game's executable exists in the profile folder and starts it from there, with
 * each failure wrapped in an error that says which step went wrong.
 */
#include "core/launch/launch.h"

#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

namespace taldrove::launch {

Result<Process> run(std::string_view profileRoot) {
  std::string exe = platform::join({profileRoot, "Wow.exe"});
  if (auto fi = platform::fileInfo(exe); !fi) return failWrap("Wow.exe not found at " + exe, std::move(fi).error());

  // Both paths are made absolute first, so the start does not depend on the launcher's current
  // directory.
  auto absExe = platform::absolute(exe);
  auto absDir = platform::absolute(profileRoot);
  if (!absExe) return failWrap("start Wow.exe", std::move(absExe).error());
  if (!absDir) return failWrap("start Wow.exe", std::move(absDir).error());

  auto pid = platform::startGame(*absExe, *absDir);
  if (!pid) return failWrap("start Wow.exe", std::move(pid).error());
  return Process{*pid};
}

}  // namespace taldrove::launch
