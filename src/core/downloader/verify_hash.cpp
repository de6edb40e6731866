#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/downloader/downloader.h"
#include "core/platform/part_file.h"

namespace taldrove::downloader {

namespace {

// Large reads keep the per-call overhead far below the cost of the digest
// itself, which runs at memory speed with the CPU's SHA instructions.
constexpr size_t kReadBuffer = 1 << 20;

std::string hex(const unsigned char* d, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

}  // namespace

HashCheck verifyHash(const std::string& path, std::string_view expectedHex) {
  auto in = platform::InFile::open(path);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return {};
    if (*n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf.data(), *n) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return {};
  HashCheck r;
  r.digest = hex(digest, len);
  r.match = r.digest == expectedHex;
  return r;
}

}  // namespace taldrove::downloader
