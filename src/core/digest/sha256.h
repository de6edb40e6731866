#pragma once
// The launcher's one SHA-256: manifests, downloads, the verified-file index,
// delta chunks and the operator's tool all hash through it. OpenSSL does the
// work (with the CPU's SHA instructions where present).

#include <string>
#include <string_view>

#include "core/error/error.h"

struct evp_md_ctx_st;

namespace taldrove::digest {

// An incremental SHA-256. A failure of the library at any step is kept and
// reported by finishHex, so a caller feeding many blocks checks once, and a
// digest that went wrong can never pass for a real one.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lowercase hexadecimal characters. The object is spent
  // afterwards: a second call is an error.
  Result<std::string> finishHex();

 private:
  void failed(std::string_view step);

  evp_md_ctx_st* ctx_ = nullptr;
  // The first failure, "" while there is none.
  std::string failure_;
  bool finished_ = false;
};

// Lowercase hexadecimal SHA-256 of `data`.
Result<std::string> sha256Hex(std::string_view data);

}  // namespace taldrove::digest
