/*
 * Compares, lowers and trims text byte by byte; the string functions rest on the one-character
 * lowerAscii, so they agree on what counts as a letter.
 */
#include "core/text/ascii.h"

#include <algorithm>

namespace taldrove::text {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringAsciiCase(std::string_view s, std::string_view suffix) {
  // The size check must come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return s.size() >= suffix.size() && equalsIgnoringAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view trimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " ab\r\n" first is 1 and the last non-blank is 2, giving length 2.
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace taldrove::text
