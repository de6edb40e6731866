/*
 * Hashes bytes in pieces through an OpenSSL context; one flag, set by a successful start and
 * cleared by a failure or by finishing, gates later calls, so an error surfaces as an empty
 * string.
 */
#include "core/downloader/sha256.h"

#include <openssl/evp.h>

namespace taldrove::downloader {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, size_t n) {
  if (ok_ && EVP_DigestUpdate(ctx_, data, n) != 1) ok_ = false;
}

std::string Sha256::finishHex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, d, &len) != 1) {
    ok_ = false;
    return {};
  }
  ok_ = false;  // finished: a second call must not pass for a digest
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    // High four bits first: 0xa3 gives 'a', then '3'.
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

}  // namespace taldrove::downloader
