#pragma once
// SHA-256 (OpenSSL's libcrypto) and hexadecimal text, for manifests, the
// downloader's file check and the operator's tool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::manifest {

// Lowercase hexadecimal of `bytes`.
std::string hexEncode(std::string_view bytes);
// The bytes of hexadecimal text (either letter case); nullopt for an odd
// length or a character that is not a hex digit.
std::optional<std::string> hexDecode(std::string_view hex);

// An incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lowercase hex characters; the object is spent afterwards.
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lowercase hex SHA-256 of `data`.
std::string sha256Hex(std::string_view data);
// Lowercase hex SHA-256 of a file's content, read in blocks. The error
// names the file ("read PATH: reason").
Result<std::string> sha256File(const std::string& path);

}  // namespace taldrove::manifest
