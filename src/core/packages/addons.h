#pragma once
// Game add-ons in a profile's Interface/AddOns folder, one folder per add-on:
// install from a ZIP archive address, list, and switch off and on by renaming
// a folder to and from its name with ".disabled".

#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/error/error.h"
#include "core/net/http_client.h"

namespace taldrove::packages {

// Interface/AddOns below the profile folder.
std::string addonsDir(std::string_view profileRoot);

// Where an archive with these entry names unpacks: a single add-on (a ".toc"
// file at the top, once the common root is dropped) gets a folder named
// after that file; anything else unpacks into the add-on folder itself.
std::string addonDestination(std::string_view addonsFolder, const std::vector<std::string>& entryNames);

// The downloaded archive's name prefix: "taldrove_addon_" and the add-on
// name's letters, digits, "-", "_" and "." (at most 40 of them), so a name
// from the page can neither leave the add-on folder nor be too long.
std::string addonTempPrefix(std::string_view name);

// Downloads the archive at `url` to a hidden file of the profile's add-on
// folder, fixed per add-on name, and installs it with installAddonArchive.
// A stopped download keeps its part file, which the next install of the
// same address continues (downloader/resume.h); a complete archive is
// removed however the install ends. Sends
// "status:message", and "addon:progress" per block written when the server
// announced the length.
Result<void> downloadAndExtractAddon(const Context& ctx, net::Client& http, PathLocks& locks,
                                     std::string_view profileRoot, std::string_view url, std::string_view name);

// Installs an add-on archive into `addonsFolder` (the destination chosen by
// addonDestination): it is unpacked into a staging folder beside the add-ons,
// and only when every entry is in place is each add-on folder it holds
// swapped in whole, replacing the previous version. On any failure the
// previous version stays as it was, byte for byte. Installs into one add-on
// folder are serialised through `locks`.
Result<void> installAddonArchive(const Context& ctx, PathLocks& locks, const std::string& archivePath,
                                 const std::string& addonsFolder);

// The folders in the add-on folder in name order ("X.disabled" included,
// staging folders of installs left out); none when the folder does not exist.
Result<std::vector<std::string>> checkInstalledAddons(std::string_view profileRoot);

// Renames each folder `name` to `name`.disabled (enable false) or back
// (enable true). Missing sources are skipped and a rename that fails (its
// target exists, a file is in use) is left undone. Names that are not one
// plain folder name are refused before anything is renamed.
Result<void> toggleAddon(std::string_view profileRoot, const std::vector<std::string>& names, bool enable);

}  // namespace taldrove::packages
