/*
 * Translates between half-open ranges and the two outside forms: a JSON pair that keeps the
 * exclusive end, and HTTP headers that name the last byte.
 */
#include "core/downloader/byte_range.h"

#include <charconv>

#include "core/text/number.h"

namespace taldrove::downloader {

void ByteRange::toJson(json::Writer& w) const { w.beginArray().integer(first).integer(end).endArray(); }

Result<ByteRange> ByteRange::fromJson(const json::Value& v) {
  if (!v.isArray() || v.items().size() != 2) return fail("a byte range is a pair of offsets");
  ByteRange r;
  TRY(json::read(v.items()[0], r.first));
  TRY(json::read(v.items()[1], r.end));
  // Equal bounds pass, so an empty range can be read back.
  if (r.first < 0 || r.end < r.first) return fail("byte range out of order");
  return r;
}

// Bytes [0, 100) become "bytes=0-99". An empty range has no last byte to name, so callers must
// rule it out.
std::string rangeHeader(ByteRange r) { return "bytes=" + std::to_string(r.first) + "-" + std::to_string(r.end - 1); }

std::string contentRangePrefix(ByteRange r) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.end - 1) + "/";
}

std::optional<ContentRange> parseContentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  ContentRange cr;
  // Reads one number that must be followed by `stop`, then drops both from v. For "0-99/500" the
  // two calls leave "500".
  auto number = [&](int64_t& out, char stop) {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p == v.data() + v.size() || *p != stop) return false;
    v.remove_prefix(static_cast<size_t>(p - v.data()) + 1);
    return true;
  };
  int64_t last = 0;
  if (!number(cr.bytes.first, '-') || !number(last, '/')) return std::nullopt;
  if (v != "*") {
    auto total = text::parseNumber<int64_t>(v);
    if (!total) return std::nullopt;
    cr.total = *total;
  }
  // The number parser accepts a minus sign, so negative offsets have to be refused here.
  if (cr.bytes.first < 0 || last < cr.bytes.first) return std::nullopt;
  // "bytes 0-99/500" ends up as first 0, end 100, total 500.
  cr.bytes.end = last + 1;
  return cr;
}

int64_t contentRangeTotal(std::string_view v) {
  auto cr = parseContentRange(v);
  return cr ? cr->total : -1;
}

}  // namespace taldrove::downloader
