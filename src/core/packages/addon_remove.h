#pragma once
// Removing an installed add-on from a profile.

#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/error/error.h"

namespace taldrove::packages {

// Removes the add-on `addonId`: the folders its install record lists, or,
// without a record, the folder of that name; each also in its ".disabled"
// form. The folders are first moved, each in one step, into a staging
// folder of the add-on folder (a reader or a kill sees the add-on there or
// gone, never half of it), then deleted with it; the record goes last.
// Fails without touching anything when the id is no plain name or nothing
// of the add-on is installed. Answers with the names removed.
Result<std::vector<std::string>> removeAddon(const Context& ctx, PathLocks& locks, std::string_view profileRoot,
                                             std::string_view addonId);

}  // namespace taldrove::packages
