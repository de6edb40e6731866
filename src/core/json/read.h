#pragma once
// Decoding helpers for records read from JSON. Each `field` call reads one
// named member into a field: missing or null leaves the field as it is (empty),
// a value of the wrong type is an error naming the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/value.h"

namespace taldrove::json {

Result<void> read(const Value& v, std::string& out);
Result<void> read(const Value& v, int64_t& out);
Result<void> read(const Value& v, int& out);
Result<void> read(const Value& v, bool& out);
Result<void> read(const Value& v, double& out);

// Lists: null leaves the optional empty; an array (even an empty one) fills it.
template <typename T>
Result<void> read(const Value& v, std::optional<std::vector<T>>& out);
template <typename T>
Result<void> read(const Value& v, std::vector<T>& out);

// A record type R reads itself through `static Result<R> fromJson(const Value&)`.
template <typename R>
  requires requires(const Value& v) { R::fromJson(v); }
Result<void> read(const Value& v, R& out) {
  if (v.isNull()) return {};
  out = TRY(R::fromJson(v));
  return {};
}

template <typename T>
Result<void> field(const Value& object, std::string_view key, T& out) {
  const Value* m = object.member(key);
  if (!m || m->isNull()) return {};
  auto r = read(*m, out);
  if (!r) return failWrap("field " + quote(key), std::move(r).error());
  return {};
}

// The object itself must be an object (or null, which reads as empty).
Result<void> expectObject(const Value& v, std::string_view what);

template <typename T>
Result<void> read(const Value& v, std::vector<T>& out) {
  if (v.isNull()) return {};
  if (!v.isArray()) return fail(std::string("cannot read ") + Value::kindName(v.kind()) + " as a list");
  out.clear();
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    T t{};
    TRY(read(item, t));
    out.push_back(std::move(t));
  }
  return {};
}

template <typename T>
Result<void> read(const Value& v, std::optional<std::vector<T>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  std::vector<T> items;
  TRY(read(v, items));
  out = std::move(items);
  return {};
}

}  // namespace taldrove::json
