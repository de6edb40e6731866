#pragma once
// Hexadecimal text: how digests, keys and signatures are written in
// manifests, in the state folder and by the operator's tool.

#include <optional>
#include <string>
#include <string_view>

namespace taldrove::digest {

// Lowercase hexadecimal of `bytes`.
std::string hexEncode(std::string_view bytes);
// The bytes of hexadecimal text (either letter case); nullopt for an odd
// length or a character that is not a hex digit.
std::optional<std::string> hexDecode(std::string_view hex);

}  // namespace taldrove::digest
