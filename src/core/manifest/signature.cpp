#include "core/manifest/signature.h"

#include "core/digest/hex.h"
#include "core/error/kind.h"
#include "core/manifest/ed25519.h"

namespace taldrove::manifest {

Result<void> verifySignature(const Signed& envelope, std::string_view configuredKeyHex) {
  // Compared as text: a key written in another letter case is a different
  // publication, and the operator must publish exactly what the build expects.
  if (envelope.PubkeyHex != configuredKeyHex)
    return failKind(kSignatureInvalid,
                    "pubkey mismatch: manifest=" + envelope.PubkeyHex + " expected=" + std::string(configuredKeyHex));
  auto key = digest::hexDecode(configuredKeyHex);
  if (!key || key->size() != 32) return failKind(kSignatureInvalid, "invalid pubkey hex");
  auto sig = digest::hexDecode(envelope.SignatureHex);
  if (!sig || sig->size() != 64) return failKind(kSignatureInvalid, "invalid signature hex");
  auto form = canonicalForm(envelope.manifest);
  if (!form) return failWrap("canonicalize", std::move(form).error());
  if (!ed25519Verify(*key, *sig, *form)) return failKind(kSignatureInvalid, "signature invalid");
  return {};
}

}  // namespace taldrove::manifest
