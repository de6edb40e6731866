#pragma once
// A zchunk file's header as a delta uses it: the list of chunks with their
// place in the new file and in the .zck, and their digests in the hash type
// the file itself names (Debian's `zck` writes SHA-512/128 by default; the
// operator's tool writes SHA-256 with digests of the uncompressed bytes).
// libzck reads and checks the header; the rest is plain data.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/downloader/resume.h"
#include "core/error/error.h"

namespace taldrove::downloader {

// A header larger than this is no header of a patch file (a 4 GiB file in
// 32 KiB chunks has about 10 MiB of index).
inline constexpr int64_t kMaxZckHeader = int64_t{32} * 1024 * 1024;
// No chunk libzck cuts by content comes near this; a header that claims
// larger chunks is not used, as each chunk is held in memory while it is
// checked.
inline constexpr int64_t kMaxZckChunk = int64_t{16} * 1024 * 1024;

enum class ChunkHash { sha1, sha256, sha512, sha512Trunc128 };

// The hexadecimal digest of `bytes` in `type`, as libzck prints it.
Result<std::string> chunkDigest(ChunkHash type, std::string_view bytes);

struct ZChunk {
  // Digest of the stored bytes (compressed or not) as the header gives it.
  std::string storedDigest;
  // Digest of the uncompressed bytes; "" when the header has none.
  std::string plainDigest;
  int64_t size = 0;    // uncompressed
  int64_t start = 0;   // of the stored bytes, from the start of the .zck
  int64_t stored = 0;  // length of the stored bytes
  int64_t offset = 0;  // in the assembled file

  // The stored bytes are the file's bytes: a zstd frame is never as short as
  // what it holds.
  bool plain() const { return stored == size; }
  // The digest a run of the file's own bytes is compared with; "" when the
  // header has none (compressed chunks without uncompressed digests).
  const std::string& contentDigest() const { return plain() ? storedDigest : plainDigest; }
  int64_t end() const { return offset + size; }
};

struct ZckHeader {
  ChunkHash hash = ChunkHash::sha256;
  std::vector<ZChunk> chunks;
  int64_t length = 0;  // of lead and header
  std::string bytes;   // lead and header as the .zck holds them
  Validator valid;     // of the .zck
  // Data bytes that came with the header's request, from `length` on: the
  // chunks they hold whole need no request of their own.
  std::string tail;

  int64_t total() const { return chunks.empty() ? 0 : chunks.back().end(); }
  // The stored bytes of `c` when they came with the header.
  std::optional<std::string_view> storedInTail(const ZChunk& c) const;
};

// Fetches the header of `url` (a .zck) with one ranged request in the common
// case: the first request asks for as much as a header of a file of
// `fileSize` bytes takes, and only a larger header costs a second one.
// `scratch` names the folder libzck's reading copy goes to (removed again).
Result<ZckHeader> fetchZckHeaderOf(const Context& ctx, const Downloader& dl, const std::string& url, int64_t fileSize,
                                   const std::string& scratch, std::atomic<int64_t>& received);

// A header kept in a file (lead and header only).
Result<ZckHeader> readZckHeaderFile(const std::string& path);

// The stored bytes of `c` turned into the file's bytes, or an error when they
// do not have the header's digests.
Result<std::string> decodeChunk(ChunkHash hash, std::string_view stored, const ZChunk& c);

}  // namespace taldrove::downloader
