/*
 * Builds JSON text by appending to one string as the caller names the values in order. Each value
 * and key first passes beforeValue, which uses the stack of open containers and afterKey_ to
 * decide on a comma and a line break. The order of calls is not checked: a begin needs its
 * matching end, and a key exactly one value after it.
 */
#include "core/json/write.h"

#include <charconv>
#include <cmath>

#include "core/json/utf8.h"

namespace taldrove::json {

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = validSequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s, i, n);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string formatNumber(double d) {
  if (!std::isfinite(d)) return "null";  // JSON has no NaN or infinities
  // Catches negative zero too, which to_chars would write as -0.
  if (d == 0) return "0";
  char buf[64];
  double a = std::fabs(d);
  // Plain decimals where they stay short; exponent form outside that range.
  auto fmt = (a >= 1e-6 && a < 1e21) ? std::chars_format::fixed : std::chars_format::scientific;
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, fmt);
  std::string s(buf, p);
  // to_chars writes at least two exponent digits, so 1e-7 comes out as 1e-07 and loses the zero
  // here; 1e+21 and 1e+100 have none to lose.
  if (fmt == std::chars_format::scientific) {
    // e-07 -> e-7, e+21 -> e+21
    if (auto e = s.find('e'); e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
      s.erase(e + 2, 1);
    }
  }
  return s;
}

void Writer::newline() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// A value after its key needs no comma, as key has already placed one. In [1,2] the first element
// finds empty true and clears it; the second finds it false and adds the comma.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (indent_) newline();
}

Writer& Writer::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true});
  return *this;
}

// The level is popped before newline so that the closing brace gets the parent's indentation. An
// empty object skips the line break and stays {}.
Writer& Writer::endObject() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !empty) newline();
  out_ += '}';
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  // The false fills object; empty keeps its default of true, so the first element gets no comma.
  stack_.push_back({false});
  return *this;
}

Writer& Writer::endArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !empty) newline();
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ ? ": " : ":";
  // Set only after beforeValue has run, which would otherwise clear the flag and leave out the
  // comma between members.
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
  return *this;
}

Writer& Writer::integer(int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::number(double d) {
  beforeValue();
  out_ += formatNumber(d);
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return null();
    case Value::Kind::boolean: return boolean(v.asBool());
    // The literal goes out unchanged, so 1.50 stays 1.50 where number would write 1.5.
    case Value::Kind::number: return raw(v.text());
    case Value::Kind::string: return string(v.text());
    case Value::Kind::array:
      beginArray();
      for (const auto& i : v.items()) value(i);
      return endArray();
    case Value::Kind::object:
      beginObject();
      for (const auto& [k, m] : v.members()) {
        key(k);
        value(m);
      }
      return endObject();
  }
  return *this;
}

}  // namespace taldrove::json
