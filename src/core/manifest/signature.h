#pragma once
// The launcher's check of a signed manifest against the configured key.

#include <string_view>

#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::manifest {

// Checks, in this order, that the envelope names the configured key (same
// text, same letter case), that both key and signature are hex of the right
// length, and that the signature covers the manifest's canonical form.
Result<void> verifySignature(const Signed& envelope, std::string_view configuredKeyHex);

}  // namespace taldrove::manifest
