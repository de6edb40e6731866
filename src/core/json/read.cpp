#include "core/json/read.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text/number.h"

namespace taldrove::json {

static std::unexpected<Error> wrongType(const Value& v, const char* want) {
  return fail(std::string("cannot read ") + Value::kindName(v.kind()) + " as " + want);
}

Result<void> read(const Value& v, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return wrongType(v, "text");
  out = v.text();
  return {};
}

Result<void> read(const Value& v, int64_t& out) {
  if (v.isNull()) return {};
  if (!v.isNumber()) return wrongType(v, "an integer");
  out = TRY(parseInt64(v.text()));
  return {};
}

Result<void> read(const Value& v, int& out) {
  if (v.isNull()) return {};
  int64_t n = 0;
  TRY(read(v, n));
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    return fail("number " + v.text() + " overflows an integer");
  }
  out = static_cast<int>(n);
  return {};
}

Result<void> read(const Value& v, bool& out) {
  if (v.isNull()) return {};
  if (!v.isBool()) return wrongType(v, "a boolean");
  out = v.asBool();
  return {};
}

Result<void> read(const Value& v, double& out) {
  if (v.isNull()) return {};
  if (!v.isNumber()) return wrongType(v, "a number");
  // A number nearer to zero than a double can hold reads as zero (from_chars
  // calls it out of range; the reader has always taken it as 0), one beyond
  // the largest is refused. long double holds the first kind for JSON of any
  // sane length.
  const std::string& t = v.text();
  auto d = text::parseNumber<double>(t);
  if (!d) {
    auto wide = text::parseNumber<long double>(t);
    if (wide && std::isfinite(*wide)) d = static_cast<double>(*wide);
  }
  if (!d || !std::isfinite(*d)) return fail("number " + t + " is out of range");
  out = *d;
  return {};
}

Result<void> expectObject(const Value& v, std::string_view what) {
  if (v.isObject() || v.isNull()) return {};
  return fail("cannot read " + std::string(Value::kindName(v.kind())) + " as " + std::string(what));
}

}  // namespace taldrove::json
