#pragma once
// The zchunk headers kept in the state folder ("zck-headers/<sha256>.zck"),
// one per installed version of a large file, so that its next update finds
// the local file's chunks without reading it. A header is worth keeping only
// while some profile holds that version.

#include <string>
#include <string_view>

namespace taldrove::downloader {

// Removes every kept header whose version no profile holds: none of the
// quick-check indexes in `stateDir` names its digest and no profile they
// name has it staged. `keep` (just written) always stays. Best effort.
void sweepKeptHeaders(const std::string& stateDir, std::string_view keep);

}  // namespace taldrove::downloader
