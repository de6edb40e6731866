#include "core/platform/install_roots.h"
#include "core/platform/paths.h"

namespace taldrove::platform {

// Windows games live under Wine's drive folders here: $WINEPREFIX (or the
// default prefix ~/.wine) holds dosdevices/c: and so on.
std::vector<std::string> installDriveRoots() {
  std::string prefix = env("WINEPREFIX");
  if (prefix.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return {};
    prefix = home + "/.wine";
  }
  std::vector<std::string> roots;
  for (const char* letter : {"c:", "d:", "e:", "f:"}) roots.push_back(prefix + "/dosdevices/" + letter);
  return roots;
}

std::string userProfileDir() { return env("HOME"); }

}  // namespace taldrove::platform
