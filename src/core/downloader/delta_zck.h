#pragma once
// Delta downloads from a realm's zchunk files. When a manifest file must be
// fetched, the profile still holds an earlier version of it, and the realm
// publishes "<url>.zck" beside it, only the chunks of the new version that the
// local file does not already hold are fetched, with byte ranges through the
// downloader (each holding a place of its one bound of open requests, as a
// whole file's ranges do); the rest is copied from the local file.
//
// Nothing of the .zck is trusted: every fetched chunk must have the digests
// its header gives (in the file's own digest type), and the assembled file
// must have the signed manifest's SHA-256 before it replaces the local one.
// Any failure is returned, and the caller fetches the whole file as usual.
//
// What a delta costs, at most:
//  - requests: one for the header in the common case (sized for the file's
//    index; a larger header costs one more), one per chunk fetched early to
//    learn where moved content went (32 at most), and the ranges of the
//    missing chunks, at most kMaxRanges at once, each holding a place of
//    the downloader's one bound of open requests;
//  - local reads: the local file once where its chunks should be (each chunk
//    at up to four shifts), given up when it shares too little with the new
//    version or would take longer to read than the new file to download;
//    nothing of it is written out again;
//  - disk: the new file's part file (its size) beside the local file;
//  - memory: the header (a 64th of the file and 32 MiB at most, about 2 MiB
//    for 1 GiB) and its index, one chunk and an 8 MiB search window while
//    the local file is read; ranges in flight with their decoded chunks take
//    from the downloader's one budget (kDeltaMemory, 64 MiB), shared by every
//    delta running side by side (a chunk is 16 MiB at most; a header that
//    claims larger ones is not used).
#include <cstdint>
#include <string>

#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::downloader {

// Below this size a delta saves too little to be worth its extra requests.
inline constexpr int64_t kMinDeltaSize = int64_t{4} * 1024 * 1024;

struct DeltaResult {
  int64_t fetched = 0;      // bytes received: header and missing chunks
  int64_t reused = 0;       // bytes copied from the local file
  int64_t resumed = 0;      // bytes an earlier, stopped attempt had written
  bool keptHeader = false;  // the local file's chunks came from its kept header
  std::string header;       // the new version's zchunk header, to keep
};

struct DeltaOptions {
  // A file holding the zchunk header of the version the local file is known
  // to be (by the verified index); "" when there is none. It spares cutting
  // the local file into chunks; a header that does not fit is passed over.
  std::string localHeader;
  // Where the assembled file goes; "" for `dest` itself. A sync assembles
  // into its staging folder and leaves the installed file as it is.
  std::string output;
};

// Brings `file` to `dest` (or opts.output) from the local file at `dest` and
// "<url>.zck". The new file is assembled in a part file beside its target; a delta that is
// stopped or fails part way leaves it, with a record of the chunks written,
// and the next attempt fetches only what is still missing.
// Sends "download:start" and "download:progress" (bytes fetched against the
// bytes needed) like a transfer; the caller sends "download:done".
Result<DeltaResult> deltaDownload(const Context& ctx, const Downloader& dl, const manifest::File& file,
                                  const std::string& dest, int index, int ofTotal, const DeltaOptions& opts = {});

// The zchunk header of "<url>.zck" alone, to keep for a file that arrived
// whole (`dest` only names the folder its scratch file goes to).
Result<std::string> fetchZckHeader(const Context& ctx, const Downloader& dl, const manifest::File& file,
                                   const std::string& dest);

// Removes what a stopped delta left for `dest` (once the file arrived whole).
void dropDeltaPart(const std::string& dest);
// Drops what a delta of `file` that did not finish learnt of its header, once
// no whole download of the file will follow to take it (its batch is over):
// headers of failed deltas are not held for the rest of the process.
void forgetLearntHeader(const manifest::File& file);

}  // namespace taldrove::downloader
