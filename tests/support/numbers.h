#pragma once
// Numbers a test reads from text it was given (a header, a /proc line, an
// argument), through the one parser. A text that holds no number fails the
// test with what it was, instead of reading as 0 or as its first digits.

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/text/number.h"

namespace taldrove::testkit {

// The number `s` spells in full.
template <class T = long long>
T numberIn(std::string_view s) {
  if (auto n = text::parseNumber<T>(s)) return *n;
  throw std::invalid_argument("not a number: \"" + std::string(s) + "\"");
}

// The whole number at the start of `s`, after blanks: "  1234 kB" is 1234.
template <class T = long long>
T leadingNumber(std::string_view s) {
  const size_t from = std::min(s.find_first_not_of(" \t"), s.size());
  size_t to = from;
  if (to < s.size() && s[to] == '-') ++to;
  while (to < s.size() && std::isdigit(static_cast<unsigned char>(s[to])) != 0) ++to;
  return numberIn<T>(s.substr(from, to - from));
}

}  // namespace taldrove::testkit
