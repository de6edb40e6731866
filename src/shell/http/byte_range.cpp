/*
 * Turns a Range value and a file size into the one stretch of bytes to send. pickRange() splits
 * the value at its first dash and number() parses each side strictly, so anything malformed falls
 * back to the whole file. A well-formed range is unsatisfiable only when it covers no byte of the
 * file.
 */
#include "shell/http/byte_range.h"

#include <charconv>
#include <optional>

#include "core/text/ascii.h"

namespace taldrove::shell {

namespace {

// Digits only, no sign, no overflow.
std::optional<size_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

ByteRange pickRange(std::string_view header, size_t size) {
  const ByteRange whole{};
  header = text::trimBlanks(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!text::startsWithIgnoringAsciiCase(header, kUnit)) return whole;
  std::string_view ranges = text::trimBlanks(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return whole;
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = text::trimBlanks(ranges.substr(0, dash));
  std::string_view to = text::trimBlanks(ranges.substr(dash + 1));
  if (from.empty()) {
    // The last `n` bytes.
    auto n = number(to);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    size_t count = std::min(*n, size);
    // With size 1000, "-200" gives first 800 and count 200; "-5000" is cut to all 1000 bytes.
    return {ByteRange::Kind::part, size - count, count};
  }
  auto first = number(from);
  if (!first) return whole;
  std::optional<size_t> last;
  if (!to.empty()) {
    last = number(to);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  // Both ends are inclusive: with size 1000, "900-2000" ends at 999 and counts 100 bytes. size is
  // above zero here, so size - 1 cannot wrap.
  size_t end = last ? std::min(*last, size - 1) : size - 1;
  return {ByteRange::Kind::part, *first, end - *first + 1};
}

}  // namespace taldrove::shell
