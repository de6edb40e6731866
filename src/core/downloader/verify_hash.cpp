#include <vector>

#include "core/downloader/downloader.h"
#include "core/downloader/sha256.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

namespace {
// Large reads keep the per-call overhead far below the cost of the digest
// itself, which runs at memory speed with the CPU's SHA instructions.
constexpr size_t kReadBuffer = 1 << 20;
}  // namespace

HashCheck verifyHash(const std::string& path, std::string_view expectedHex, std::stop_token stop) {
  auto in = platform::File::open(path);
  if (!in) return {};
  Sha256 sha;
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    if (stop.stop_requested()) return {};
    auto n = in->read(buf.data(), buf.size());
    if (!n) return {};
    if (*n == 0) break;
    sha.update(buf.data(), *n);
  }
  HashCheck r;
  r.digest = sha.finishHex();
  r.match = !r.digest.empty() && r.digest == expectedHex;
  return r;
}

}  // namespace taldrove::downloader
