#pragma once
// Filling a profile folder with the base installation's game files: a hard
// link per file where the file system allows it, else a reflink, else a copy
// (announced with its real size, after a check that it fits). Names are
// matched in any letter case on both sides.
// Files already present in the profile are never replaced, except a cut
// copy (shorter than its base file and equal to its start), which earlier
// versions could leave when killed while copying.

#include <cstdint>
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
Result<void> materializeBase(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale);

// The same with the linking step (and the free-room query) supplied by the
// caller, so tests can make linking fail the way a given file system does.
using LinkFn = std::function<Result<void>(const std::string& source, const std::string& target)>;
using FreeSpaceFn = std::function<Result<uint64_t>(const std::string& path)>;
Result<void> materializeWith(const Context& ctx, std::string_view baseInstall, std::string_view profileRoot,
                             std::string_view locale, const LinkFn& link, const FreeSpaceFn& freeSpace = {});

// "1.5 GB", "138.7 MB", "12 KB", "17 bytes".
std::string humanSize(int64_t bytes);

// True when both paths are on one volume (or either is relative).
bool sameVolume(std::string_view a, std::string_view b);
// Copies a file's bytes; on failure no target is left behind.
Result<void> copyFile(const std::string& source, const std::string& target);
// Link failures that mean "copy instead".
bool isCrossDeviceErr(const Error& err);
bool isLinkUnsupportedErr(const Error& err);

}  // namespace taldrove::profile
