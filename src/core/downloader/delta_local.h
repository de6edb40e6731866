#pragma once
// Finding the chunks of a new version in the file the player already has,
// without writing that file out again: by the header kept from when the
// local file was installed, or by reading it where the chunks should be.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/downloader/zck_header.h"
#include "core/error/error.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

struct LocalFile {
  const platform::File& file;
  int64_t size = 0;
};

// Called with a chunk of the new version and its bytes, found locally.
using FoundChunk = std::function<Result<void>(size_t index, std::string_view bytes)>;
// Fetches chunk `index` of the new version, places it and gives its bytes.
using FetchChunk = std::function<Result<std::string>(size_t index)>;

// Copies the chunks that `kept` (the header of the local file's version)
// names into place. A chunk that can be checked against its digest and fails
// is counted and left; the count is returned. `kept` must describe a file of
// the local file's size.
Result<int> findByKeptHeader(const Context& ctx, const ZckHeader& want, const ZckHeader& kept, LocalFile local,
                             std::vector<bool>& have, const FoundChunk& found);

struct ScanLimits {
  // How long the whole file would take at the speed measured so far; 0 when
  // not known. The scan gives up when reading the local file alone would
  // take half of it.
  double wholeSeconds = 0;
};

struct ScanResult {
  int64_t found = 0;  // bytes found locally
  int anchors = 0;    // chunks fetched early to learn where content moved
};

// Reads the local file where each missing chunk should be: at its own offset
// moved by the shift the chunks before it showed. When chunks stop matching,
// content may have moved (bytes inserted or removed): the first chunk of the
// run is fetched (it is needed anyway), its last bytes are looked for in the
// local file around where they were, and the shift they show is tried on.
// Stops within one chunk's read of a cancel. Fails (so the caller fetches
// the file whole) when the local file shares too little with the new
// version, or reading it would cost more than the whole download.
Result<ScanResult> findByContent(const Context& ctx, const ZckHeader& want, LocalFile local, std::vector<bool>& have,
                                 const ScanLimits& limits, const FoundChunk& found, const FetchChunk& fetch);

}  // namespace taldrove::downloader
