/*
 * Converts between raw bytes and hexadecimal text, two digits per byte with the high half first.
 */
#include "core/digest/hex.h"

#include <charconv>

namespace taldrove::digest {

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would index outside the table. Byte 0xAF gives 'a' (10),
  // then 'f' (15).
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    // Base 16 without sign or prefix: exactly two hex digits (either case) or nothing.
    unsigned byte = 0;
    const char* end = hex.data() + i + 2;
    // Parsing stops at the first character that is no digit, so "4g" leaves the pointer short of
    // the end and is refused.
    if (std::from_chars(hex.data() + i, end, byte, 16).ptr != end) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace taldrove::digest
