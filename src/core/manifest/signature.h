#pragma once
// The launcher's check of a signed manifest against the configured keys.

#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::manifest {

// Checks, in this order, that the envelope is signed at all (a bare manifest
// is "not a signed manifest envelope"), that it names one of the accepted
// keys (same text, same letter case), that key and signature are hex of the
// right length, and that the signature covers the manifest's canonical form.
// Several keys are accepted while a realm moves its signing to a new key.
Result<void> verifySignature(const Signed& envelope, std::span<const std::string> acceptedKeysHex);
Result<void> verifySignature(const Signed& envelope, std::string_view configuredKeyHex);

}  // namespace taldrove::manifest
