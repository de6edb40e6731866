#pragma once
// Filling a profile folder with the base installation's game files: a hard
// link per file where the file system allows it, a copy where it does not.
// Files already present in the profile are never replaced, except a cut
// copy (shorter than its base file and equal to its start), which earlier
// versions could leave when killed while copying.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::profile {

// The 27 relative paths (written with "/") a profile takes for this locale:
// the 16 program and Data files, then the 11 locale files.
std::vector<std::string> workList(std::string_view locale);

// Restores every base file missing from `profileRoot`. Status lines go to
// ctx's events (none when it has no sink).
Result<void> MaterializeBase(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale);

// The same with the linking step supplied by the caller, so tests can make
// linking fail the way a given file system does.
using LinkFn = std::function<Result<void>(const std::string& source, const std::string& target)>;
Result<void> materializeWith(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale, const LinkFn& link);

// True when both paths are on one volume (or either is relative).
bool sameVolume(std::string_view a, std::string_view b);
// Copies a file's bytes; on failure no target is left behind.
Result<void> copyFile(const std::string& source, const std::string& target);
// Link failures that mean "copy instead".
bool isCrossDeviceErr(const Error& err);
bool isLinkUnsupportedErr(const Error& err);

}  // namespace taldrove::profile
