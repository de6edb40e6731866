#pragma once
// The one JSON encoder of the launcher. Compact or indented (two spaces, one
// member per line). Texts are escaped so the output is safe to embed in HTML
// and script: < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, \b \f \n \r
// \t, other controls as \u00xx, and bytes that are not UTF-8 as \ufffd.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace taldrove::json {

class Writer {
 public:
  explicit Writer(bool indent = false) : indent_(indent) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& integer(int64_t n);
  Writer& number(double d);
  Writer& boolean(bool b);
  Writer& null();
  // A value that is already valid JSON text (inserted as it stands).
  Writer& raw(std::string_view json);
  Writer& value(const Value& v);

  // key + value in one step.
  template <typename T>
  Writer& member(std::string_view k, const T& v) {
    key(k);
    write(*this, v);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  struct Level {
    bool object;
    bool empty = true;
  };
  bool indent_;
  bool afterKey_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

// Appends `s` as a quoted, escaped JSON string.
void appendQuoted(std::string& out, std::string_view s);

// Number formatting of the encoder: integers as digits; other values in the
// shortest form that reads back to the same double.
std::string formatNumber(double d);

// Overloads used by Writer::member and by the list helpers; a record R
// writes itself through `void toJson(Writer&) const`.
inline void write(Writer& w, std::string_view s) { w.string(s); }
inline void write(Writer& w, const std::string& s) { w.string(s); }
inline void write(Writer& w, const char* s) { w.string(s); }
inline void write(Writer& w, bool b) { w.boolean(b); }
inline void write(Writer& w, int v) { w.integer(v); }
inline void write(Writer& w, int64_t v) { w.integer(v); }
inline void write(Writer& w, long long v) { w.integer(static_cast<int64_t>(v)); }
inline void write(Writer& w, double v) { w.number(v); }
inline void write(Writer& w, const Value& v) { w.value(v); }
template <typename R>
  requires requires(const R& r, Writer& w) { r.toJson(w); }
void write(Writer& w, const R& r) {
  r.toJson(w);
}
template <typename T>
void write(Writer& w, const std::vector<T>& items) {
  w.beginArray();
  for (const auto& i : items) write(w, i);
  w.endArray();
}
// An absent list is null; a present empty one is [].
template <typename T>
void write(Writer& w, const std::optional<std::vector<T>>& items) {
  if (!items) {
    w.null();
  } else {
    write(w, *items);
  }
}

template <typename T>
std::string encode(const T& v, bool indent = false) {
  Writer w(indent);
  write(w, v);
  return w.take();
}

}  // namespace taldrove::json
