#pragma once
// Game folders copied from Windows keep whatever letter case they had there
// ("data/", "DATA/", "WoW.exe", "Data/enus/"), and the game under Wine finds
// its files in any case. The launcher looks names up the same way, so that it
// neither misses a file that is there nor makes a second folder beside one
// that differs only in case, which the game would then not read.

#include <string>
#include <string_view>

namespace taldrove::platform {

// `rel` (elements separated by "/") below `root`, each element spelled as it
// exists on disk: the exact spelling when an entry has it, otherwise the
// first entry in byte order that equals it ignoring ASCII case. From the
// first element that has no such entry on, the given spelling is kept, so a
// new file or folder takes the caller's spelling. `root` itself is used as
// given. The result is cleaned; "." and ".." elements are left to clean().
std::string resolveCasePath(std::string_view root, std::string_view rel);

}  // namespace taldrove::platform
