#pragma once
// The zchunk files a realm publishes beside its large patch files, so that a
// launcher holding an earlier version of a file fetches only the chunks that
// changed. Chunks are cut by content (a rolling hash), so an insertion moves
// only the chunks around it; the header carries the digests of the
// uncompressed chunks, so a plain local file can be matched against it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace taldrove::tool {

// Files smaller than this gain little from a delta and are left whole.
inline constexpr int64_t kDefaultChunkMinSize = int64_t{4} * 1024 * 1024;

struct ChunkOptions {
  std::string dir;
  int64_t minSize = kDefaultChunkMinSize;
  // Leaves files that have their .zck already (a release folder whose files
  // never change once published).
  bool keepExisting = false;
};

struct ChunkedFile {
  std::string path;         // relative to the folder, "/" separated
  int64_t size = 0;         // of the file
  int64_t zckSize = 0;      // of the .zck written beside it
  int64_t chunks = 0;
  std::string compression;  // "none" or "zstd"
};

// Writes "<file>.zck" beside every file of `dir` (below it, in byte order of
// the paths) of at least `minSize` bytes. Existing .zck files and the write
// layer's siblings are never chunked themselves.
Result<std::vector<ChunkedFile>> chunkFolder(const ChunkOptions& opt);

}  // namespace taldrove::tool
