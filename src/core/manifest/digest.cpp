/*
 * Converts bytes to and from hexadecimal text and computes SHA-256 digests. A Sha256 owns one
 * OpenSSL context, which the constructor readies, update() feeds block by block and finishHex()
 * closes; sha256Hex() and sha256File() run that sequence for a string and for a file.
 */
#include "core/manifest/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace taldrove::manifest {

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    // hexValue() answers -1 for a character that is no digit, so this must come before the shift.
    // For "4f" the values are 4 and 15, and 4 << 4 | 15 is the byte 79.
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // Only allocation can fail here; without a context nothing could be hashed at all.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
// Defaulted here rather than in the header, because unique_ptr needs the complete Impl to delete
// it.
Sha256::~Sha256() = default;
// The source is left with a null impl_: update() and finishHex() must not be called on it until
// another Sha256 is assigned to it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha256::finishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finishHex();
}

Result<std::string> sha256File(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return failSys("read " + path, errno);
  Sha256 h;
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) h.update(std::string_view(buf.data(), n));
    // A short read means the end or an error, and ferror tells which. A file of exactly 1048576
    // bytes fills the buffer once and ends on a second read of 0.
    if (n < buf.size()) {
      if (std::ferror(f)) {
        // Kept before fclose, which may change errno.
        int e = errno;
        std::fclose(f);
        return failSys("read " + path, e ? e : EIO);
      }
      break;
    }
  }
  std::fclose(f);
  return h.finishHex();
}

}  // namespace taldrove::manifest
