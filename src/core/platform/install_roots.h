#pragma once
// Where this platform keeps game installations that the install search looks at.

#include <string>
#include <vector>

namespace taldrove::platform {

// The roots of the drives C:, D:, E: and F: in that order, each to be followed
// directly by a suffix such as "/Games/World of Warcraft". Under Wine these are
// the prefix's drive folders; empty when no prefix can be named.
std::vector<std::string> installDriveRoots();

// The player's own folder (holding Desktop and Documents), "" when unknown.
std::string userProfileDir();

}  // namespace taldrove::platform
