/*
 * Wraps an OpenSSL digest context whose first failure is remembered: later updates then do
 * nothing, and finishHex returns the error in place of a digest.
 */
#include "core/digest/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/digest/hex.h"

namespace taldrove::digest {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_)
    failed("new context");
  else if (EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    failed("init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::failed(std::string_view step) {
  // Later failures are mostly consequences, so the first one is kept.
  if (!failure_.empty()) return;
  // OpenSSL's own reason, when it left one on this thread's queue.
  char reason[256] = "";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  failure_ = std::string(step) + (reason[0] ? std::string(": ") + reason : " failed");
  // Drops what is left on the queue, so that a later failure on this thread does not report it.
  ERR_clear_error();
}

void Sha256::update(std::string_view data) {
  // Also keeps a null ctx_ from reaching OpenSSL, since a failed allocation has set failure_.
  if (!failure_.empty() || finished_) return;
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) failed("update");
}

Result<std::string> Sha256::finishHex() {
  if (finished_) return fail("sha256: the digest was already taken");
  // Set before the outcome is known, so a failed attempt spends the object too.
  finished_ = true;
  if (failure_.empty()) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &len) == 1)
      return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
    failed("final");
  }
  return fail("sha256: " + failure_);
}

Result<std::string> sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.finishHex();
}

}  // namespace taldrove::digest
