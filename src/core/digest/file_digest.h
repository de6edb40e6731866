#pragma once
// Hashing a file's content: the one reader of files for their SHA-256, used
// by the downloader's check, the client archive's resume, delta assembly and
// the operator's manifest tool.

#include <cstdint>
#include <optional>
#include <string>

#include "core/context/context.h"
#include "core/digest/sha256.h"
#include "core/error/error.h"
#include "core/platform/file.h"

namespace taldrove::digest {

// Feeds `in` from its first byte into `sha`: to its end, or `limit` bytes at
// most. Returns how many bytes it fed (fewer than `limit` when the file is
// shorter). `ctx` is checked between blocks, so a large file does not hold
// up a cancel or a deadline. Errors name the file.
Result<int64_t> feedFile(Sha256& sha, const platform::File& in, const Context& ctx,
                         std::optional<int64_t> limit = std::nullopt);

// A file's digest and size, from one read, so both describe the same bytes.
struct FileDigest {
  std::string hex;  // 64 lowercase hexadecimal characters
  int64_t size = 0;
};

Result<FileDigest> sha256File(const std::string& path, const Context& ctx = Context());

}  // namespace taldrove::digest
