#pragma once
// Replacing a whole folder so that a reader (or a kill) only ever sees the
// old one or the new one: the new version is built in a staging folder on the
// same volume, then exchanged with the old in one step, and the old removed.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::platform {

// A new, empty folder in `dir` named `prefix` + six random characters,
// created exclusively (mode 0755), so it is no one else's.
Result<std::string> makeUniqueFolder(const std::string& dir, std::string_view prefix);

// Swaps what the two names hold, in one step; both must exist on one volume.
Result<void> exchange(const std::string& a, const std::string& b);

// Removes `path` and, when it is a folder, everything below it. A link is
// removed itself, never followed. A missing path is success.
Result<void> removeTree(const std::string& path);

}  // namespace taldrove::platform
