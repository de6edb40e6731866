#pragma once
// The check before the game starts: every file the installed manifest put in
// the profile must still be the file that was verified, by its stat against
// the profile's index of verified files. Nothing is read, except a file
// verified so recently that its times cannot yet vouch for it.

#include <string>
#include <vector>

#include "app/realm_state.h"

namespace taldrove::app {

// The manifest paths of `installed` that are missing from `profileRoot` or
// changed since they were verified.
std::vector<std::string> changedFiles(const std::string& stateRoot, const std::string& profileRoot,
                                      const InstalledSet& installed);

}  // namespace taldrove::app
