#include "core/digest/file_digest.h"

#include <algorithm>
#include <vector>

namespace taldrove::digest {

namespace {
// Large reads keep the per-call overhead far below the cost of the digest
// itself, which runs at memory speed with the CPU's SHA instructions.
constexpr size_t kReadBlock = 1 << 20;
}  // namespace

Result<int64_t> feedFile(Sha256& sha, const platform::File& in, const Context& ctx, std::optional<int64_t> limit) {
  std::vector<char> buf(kReadBlock);
  int64_t at = 0;
  while (!limit || at < *limit) {
    TRY(ctx.err());
    size_t want = buf.size();
    if (limit) want = static_cast<size_t>(std::min<int64_t>(*limit - at, static_cast<int64_t>(want)));
    size_t n = TRY(in.readAt(buf.data(), want, at));
    if (n == 0) break;
    sha.update(std::string_view(buf.data(), n));
    at += static_cast<int64_t>(n);
  }
  return at;
}

Result<FileDigest> sha256File(const std::string& path, const Context& ctx) {
  auto in = TRY(platform::File::open(path));
  Sha256 sha;
  FileDigest out;
  out.size = TRY(feedFile(sha, in, ctx));
  auto hex = sha.finishHex();
  if (!hex) return failWrap(path, std::move(hex).error());
  out.hex = std::move(*hex);
  return out;
}

}  // namespace taldrove::digest
