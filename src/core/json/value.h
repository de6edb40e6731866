#pragma once
// A parsed JSON document that keeps every object member in document order,
// duplicates included, so readers can apply "the later key wins" exactly.
//
// Documents come from realms, web servers and the page, so the reader bounds
// them: at most kMaxDepth arrays and objects inside one another (checked as
// it reads, so a deep document fails before it is built) and at most the
// size each caller names. A Value is destroyed without recursion; copies and
// the writer recurse, which the depth bound keeps shallow for parsed values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace taldrove::json {

class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();
  static Value null() { return Value(); }
  static Value boolean(bool b);
  // `text` is the number exactly as written in the document.
  static Value number(std::string text);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  bool isBool() const { return kind_ == Kind::boolean; }
  bool isNumber() const { return kind_ == Kind::number; }
  bool isString() const { return kind_ == Kind::string; }
  bool isArray() const { return kind_ == Kind::array; }
  bool isObject() const { return kind_ == Kind::object; }

  bool asBool() const { return bool_; }
  // For strings the text; for numbers the literal as written.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member a record field named `key` takes: the last member in document
  // order whose key equals `key` exactly or, failing that, ignoring ASCII case.
  // nullptr when there is none (or this is not an object).
  const Value* member(std::string_view key) const;

  static const char* kindName(Kind k);

 private:
  Kind kind_ = Kind::null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Arrays and objects nested deeper than this are an error: no document the
// launcher reads comes near it.
inline constexpr size_t kMaxDepth = 256;
// The size limit of parse() when its caller names none.
inline constexpr size_t kDefaultMaxBytes = size_t{16} * 1024 * 1024;

// Parses a whole document of at most `maxBytes` bytes. Invalid UTF-8 and
// unpaired \u surrogates inside strings read as U+FFFD; anything else that is
// not JSON, a document over `maxBytes` or nested deeper than kMaxDepth is an
// error.
Result<Value> parse(std::string_view document, size_t maxBytes = kDefaultMaxBytes);

// Integer literal rule: digits with an optional leading '-', no fraction or
// exponent, within the signed 64-bit range.
Result<int64_t> parseInt64(const std::string& literal);

}  // namespace taldrove::json
