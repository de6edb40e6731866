#pragma once
// ZIP extraction for the client download and the add-on installer: entries in
// central-directory order, the common top-level folder dropped, no entry
// allowed outside the destination, progress counted in entries.

#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"

namespace taldrove::archive {

// The entry names of a ZIP archive in central-directory order.
Result<std::vector<std::string>> entryNames(const std::string& archivePath);

// What the archive's file entries hold once unpacked, as the archive
// declares it (unzip holds each entry to its declared size).
Result<uint64_t> unpackedSize(const std::string& archivePath);

// The one top-level folder, with its "/", that every name lives under (the
// name of the folder itself, with or without its "/", counts as under it);
// "" when there is none.
std::string commonRoot(const std::vector<std::string>& names);

// The path guard over a whole archive: the first name (without the common
// root) that would land outside `dest` fails with "<target>: illegal file
// path". unzip runs it before it writes anything.
Result<void> checkPaths(const std::vector<std::string>& names, const std::string& dest);

// Unpacks the archive into `dest`, without its common root. Files replace
// what lies at their names (they are written beside it and renamed over it,
// never written into it); a file there without its owner's write permission
// is not replaced and stops the run. Every tenth file entry and the last send
// "status:message" ("<label>: <pct>%...") and "download:progress" on ctx.
// The first failing entry stops the run; entries before it stay on disk,
// nothing of it or after it does.
Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest, std::string_view label);

struct UnzipOptions {
  // Threads that write file entries: -1 chooses from the archive's size and
  // the machine's cores, 0 writes on the calling thread. Events, the error
  // reported and what is on disk before a failing entry are the same either way.
  int workers = -1;
};
Result<void> unzip(const Context& ctx, const std::string& archivePath, const std::string& dest, std::string_view label,
                   const UnzipOptions& options);

}  // namespace taldrove::archive
