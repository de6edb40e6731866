#pragma once
// Values fixed when the launcher is built (CMake cache variables).

#include <string_view>

namespace taldrove::app {

struct BuildSettings {
  std::string_view realmWebsiteBase;
  std::string_view defaultLogonAddress;
  std::string_view communityChatUrl;
  std::string_view clientSha256;
  std::string_view version;    // the project's version
  std::string_view buildType;  // Debug, Release...
};

// The settings this executable was built with.
const BuildSettings& buildSettings();

}  // namespace taldrove::app
