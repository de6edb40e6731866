/*
 * Checks and makes Ed25519 signatures and moves private keys in and out of PEM. generate(),
 * fromSeed() and fromPem() each fill a Key and hand it to a SigningKey, whose other methods only
 * read it. Copies of a SigningKey share that Key, and the last one to go frees it. OpenSSL
 * collects its errors in a queue per thread, so the code here empties that queue after reading a
 * reason from it or after a failed verification.
 */
#include "core/manifest/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace taldrove::manifest {

namespace {

// The reason OpenSSL gives for its last failure, or `fallback`.
std::string sslReason(std::string_view fallback) {
  // Takes the earliest queued error and drops the rest, so that leftovers are not reported as the
  // reason for a later failure.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct MdCtx {
  EVP_MD_CTX* p = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(p); }
};

}  // namespace

// pkey stays null until a factory fills it. EVP_PKEY_free ignores null, so a Key abandoned on a
// failed path needs no special care.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
  // The calls below are given raw pointers with the fixed lengths 32 and 64, so shorter input
  // would be read past its end.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (!key) {
    ERR_clear_error();
    return false;
  }
  MdCtx md;
  // No digest is named because Ed25519 does its own hashing, and the whole message goes into one
  // call because OpenSSL has no update steps for this algorithm.
  bool ok = md.p && EVP_DigestVerifyInit(md.p, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(md.p, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_PKEY_free(key);
  // A signature that does not match can leave errors queued, which sslReason() would otherwise
  // report for some later operation.
  ERR_clear_error();
  return ok;
}

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  auto k = std::make_shared<Key>();
  // Stops at the first failing step, so a null ctx is never used; freeing a null ctx afterwards
  // does nothing.
  bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &k->pkey) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return fail("generate key: " + sslReason("key generation failed"));
  return SigningKey(std::move(k));
}

Result<SigningKey> SigningKey::fromSeed(std::string_view seed) {
  if (seed.size() != 32) return fail("private key seed must be 32 bytes");
  auto k = std::make_shared<Key>();
  k->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                         32);
  if (!k->pkey) return fail("private key: " + sslReason("not an Ed25519 seed"));
  return SigningKey(std::move(k));
}

Result<SigningKey> SigningKey::fromPem(std::string_view pem) {
  // The BIO reads straight from `pem` without copying it, so the text must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail("read private key: out of memory");
  auto k = std::make_shared<Key>();
  k->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k->pkey) return fail("read private key: " + sslReason("not a PEM private key"));
  // The PEM reader accepts other kinds of private key too, such as RSA, so the type is checked
  // separately.
  if (EVP_PKEY_get_id(k->pkey) != EVP_PKEY_ED25519) return fail("read private key: not an Ed25519 key");
  return SigningKey(std::move(k));
}

Result<std::string> SigningKey::toPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return fail("write private key: out of memory");
  if (PEM_write_bio_PKCS8PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(bio);
    return fail("write private key: " + sslReason("cannot encode"));
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into memory owned by the BIO and must be copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string SigningKey::publicKey() const {
  unsigned char buf[32];
  size_t len = sizeof buf;
  // Failure shows only as an empty string, since this method returns no Result.
  if (EVP_PKEY_get_raw_public_key(key_->pkey, buf, &len) != 1) return {};
  return std::string(reinterpret_cast<const char*>(buf), len);
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  MdCtx md;
  unsigned char sig[64];
  // Goes in as the room in `sig` and comes back as the length written.
  size_t len = sizeof sig;
  if (!md.p || EVP_DigestSignInit(md.p, nullptr, nullptr, nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(md.p, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return fail("sign: " + sslReason("signing failed"));
  return std::string(reinterpret_cast<const char*>(sig), len);
}

}  // namespace taldrove::manifest
