#pragma once
// Incremental SHA-256 over OpenSSL's implementation, which uses the CPU's
// SHA instructions where present.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace taldrove::downloader {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once the library failed; the digest is then unusable.
  bool ok() const { return ok_; }
  void update(const void* data, size_t n);
  // 64 lower-case hexadecimal characters; "" after a failure.
  std::string finishHex();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};

}  // namespace taldrove::downloader
