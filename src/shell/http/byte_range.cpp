#include "shell/http/byte_range.h"

#include <charconv>
#include <optional>

namespace taldrove::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return whole;
  }
  std::string_view ranges = trim(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return whole;
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = trim(ranges.substr(0, dash));
  std::string_view to = trim(ranges.substr(dash + 1));
  if (from.empty()) {
    // The last `n` bytes.
    auto n = number(to);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    size_t count = std::min(*n, size);
    return {ByteRange::Kind::Part, size - count, count};
  }
  auto first = number(from);
  if (!first) return whole;
  std::optional<size_t> last;
  if (!to.empty()) {
    last = number(to);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  size_t end = last ? std::min(*last, size - 1) : size - 1;
  return {ByteRange::Kind::Part, *first, end - *first + 1};
}

}  // namespace taldrove::shell
