/*
 * Hashes a file and compares the two hex digests as text, letter case included; a failed read
 * gives a default HashCheck instead of an error.
 */
#include "core/digest/file_digest.h"
#include "core/downloader/downloader.h"

namespace taldrove::downloader {

HashCheck verifyHash(const std::string& path, std::string_view expectedHex, const Context& ctx) {
  auto got = digest::sha256File(path, ctx);
  if (!got) return {};
  HashCheck r;
  r.digest = std::move(got->hex);
  r.match = r.digest == expectedHex;
  return r;
}

}  // namespace taldrove::downloader
