#pragma once
// The player's own settings (WTF/) and add-ons (Interface/AddOns/) of the
// base installation, brought into a new profile so that playing on a realm
// keeps key bindings, settings and add-ons. They are copies (reflinks where
// the file system has them), never hard links: the game rewrites files under
// WTF/ in place, and a link would carry that into the installation.

#include <string_view>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::profile {

// The folders brought along, relative to an installation, written with "/".
inline constexpr std::string_view kPlayerFolders[] = {"WTF", "Interface/AddOns"};

// Copies every file below the base's player folders (found in any letter
// case) into the profile's, leaving files the profile already has as they
// are. Byte copies are checked against the free room first and announced
// with their size on ctx's events; reflinks say nothing.
Result<void> copyPlayerFiles(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot);

}  // namespace taldrove::profile
