#pragma once
// Numbers in text, read with std::from_chars: base 10, the whole text or
// nothing, no locale, no leading blank or '+', no exception to catch.

#include <charconv>
#include <optional>
#include <string_view>

namespace taldrove::text {

// The integer `s` spells in full; nullopt for an empty text, a stray
// character or a value `T` cannot hold.
template <class T>
std::optional<T> parseNumber(std::string_view s) {
  T n{};
  const char* end = s.data() + s.size();
  auto [stop, ec] = std::from_chars(s.data(), end, n);
  if (s.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

}  // namespace taldrove::text
