#pragma once
// Plain Ed25519 (no pre-hashing, no context) through OpenSSL's libcrypto:
// the launcher verifies, the operator's tool makes keys and signs.

#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::manifest {

// True when `signature` (64 bytes) is a valid signature of `message` by
// `publicKey` (32 bytes).
bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message);

class SigningKey {
 public:
  static Result<SigningKey> generate();
  // From its 32-byte seed (the private key as RFC 8032 writes it).
  static Result<SigningKey> fromSeed(std::string_view seed);
  // From a PEM private key (PKCS #8, as `openssl genpkey -algorithm ed25519` writes).
  static Result<SigningKey> fromPem(std::string_view pem);

  // PKCS #8 PEM, readable by `openssl pkey`.
  Result<std::string> toPem() const;
  // The 32-byte public key.
  std::string publicKey() const;
  // The 64-byte signature of `message`.
  Result<std::string> sign(std::string_view message) const;

 private:
  struct Key;
  explicit SigningKey(std::shared_ptr<Key> k) : key_(std::move(k)) {}
  std::shared_ptr<Key> key_;
};

}  // namespace taldrove::manifest
