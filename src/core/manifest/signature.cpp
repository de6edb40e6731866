#include "core/manifest/signature.h"

#include <algorithm>

#include "core/digest/hex.h"
#include "core/error/kind.h"
#include "core/manifest/ed25519.h"

namespace taldrove::manifest {

Result<void> verifySignature(const Signed& envelope, std::span<const std::string> acceptedKeysHex) {
  // Without either member the document was never signed (an operator who
  // published the output of `build`): say so rather than name an empty key.
  if (envelope.signatureHex.empty() && envelope.pubkeyHex.empty())
    return failKind(kSignatureInvalid, R"(not a signed manifest envelope (no "signature" and no "pubkey"))");
  // Compared as text: a key written in another letter case is a different
  // publication, and the operator must publish exactly what the build expects.
  auto key = std::find(acceptedKeysHex.begin(), acceptedKeysHex.end(), envelope.pubkeyHex);
  if (key == acceptedKeysHex.end()) {
    std::string expected;
    for (const auto& k : acceptedKeysHex) expected += (expected.empty() ? "" : " or ") + k;
    return failKind(kSignatureInvalid, "pubkey mismatch: manifest=" + envelope.pubkeyHex + " expected=" + expected);
  }
  auto keyBytes = digest::hexDecode(*key);
  if (!keyBytes || keyBytes->size() != 32) return failKind(kSignatureInvalid, "invalid pubkey hex");
  auto sig = digest::hexDecode(envelope.signatureHex);
  if (!sig || sig->size() != 64) return failKind(kSignatureInvalid, "invalid signature hex");
  auto form = canonicalForm(envelope.manifest);
  if (!form) return failWrap("canonicalize", std::move(form).error());
  if (!ed25519Verify(*keyBytes, *sig, *form)) return failKind(kSignatureInvalid, "signature invalid");
  return {};
}

Result<void> verifySignature(const Signed& envelope, std::string_view configuredKeyHex) {
  const std::string key(configuredKeyHex);
  return verifySignature(envelope, std::span<const std::string>(&key, 1));
}

}  // namespace taldrove::manifest
