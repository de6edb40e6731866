/*
 * Turns JSON text into a tree of Value nodes and looks members up in it. parse checks the size,
 * repairs the text with sanitizeDocument and lets nlohmann drive Builder, whose stack holds the
 * containers still open. A finished container moves into its parent, and the outermost value
 * becomes the result. Numbers stay text in the tree, so whether one fits an int64_t is decided
 * only when parseInt64 is called.
 */
#include "core/json/value.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/json/utf8.h"
#include "core/text/ascii.h"

namespace taldrove::json {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.bool_ = b;
  return v;
}
// The text is not checked here, and Writer::value later inserts it as it stands, so a caller must
// pass a valid JSON number.
Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::number;
  v.text_ = std::move(text);
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::string;
  v.text_ = std::move(s);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}
Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

Value::~Value() {
  if (items_.empty() && members_.empty()) return;
  // Children are taken apart here, one level at a time, so that no chain of
  // nested values destroys itself by recursion.
  std::vector<Value> pending;
  auto adopt = [&pending](Value& v) {
    for (auto& item : v.items_) pending.push_back(std::move(item));
    for (auto& member : v.members_) pending.push_back(std::move(member.second));
    v.items_.clear();
    v.members_.clear();
  };
  adopt(*this);
  // Each v has lost its children by the end of its turn, so its own destructor returns at the
  // first test.
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    adopt(v);
  }
}

// Exact and case-insensitive matches rank alike: for the key "name", members "name":1 then
// "NAME":2 give the 2. The pointer leads into members_, so adding members can invalidate it.
const Value* Value::member(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  // Every member whose key maps to the field assigns it in turn, so the last
  // such member in document order is the one that counts.
  const Value* found = nullptr;
  for (const auto& [k, v] : members_) {
    if (k == key || text::equalsIgnoringAsciiCase(k, key)) found = &v;
  }
  return found;
}

const char* Value::kindName(Kind k) {
  switch (k) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "value";
}

namespace {

// Builds Values from nlohmann's SAX events, keeping duplicate members.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;
  std::string error;

  bool null() override { return put(Value::null()); }
  bool boolean(bool b) override { return put(Value::boolean(b)); }
  // Integers that fit 64 bits arrive here or in number_unsigned and are turned back into digits. A
  // longer one reaches number_float with its literal, so parseInt64 can still report
  // 99999999999999999999 as an overflow.
  bool number_integer(number_integer_t n) override { return put(Value::number(std::to_string(n))); }
  bool number_unsigned(number_unsigned_t n) override { return put(Value::number(std::to_string(n))); }
  bool number_float(number_float_t, const string_t& s) override { return put(Value::number(s)); }
  bool string(string_t& s) override { return put(Value::string(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::object()); }
  // Keys wait on their own stack because a value may itself be an object: in {"a":{"b":1}} keys_
  // holds a and b, storing 1 takes b, and closing the inner object takes a.
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(std::move(v));
    return true;
  }
  // The container leaves the stack before put runs, so put finds the parent on top, or an empty
  // stack for the outermost value.
  bool finish() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(v));
  }
  bool put(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (top.isArray()) {
      top.items().push_back(std::move(v));
    } else {
      top.members().emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; keep the rest.
std::string tidy(std::string msg) {
  if (auto p = msg.find("] "); p != std::string::npos && msg.starts_with("[json.exception")) {
    msg.erase(0, p + 2);
  }
  return msg;
}

}  // namespace

Result<Value> parse(std::string_view document, size_t maxBytes) {
  // Measured before the repair, which can lengthen the text: one invalid byte becomes the three of
  // U+FFFD.
  if (document.size() > maxBytes) {
    return fail("document of " + std::to_string(document.size()) + " bytes is over the limit of " +
                std::to_string(maxBytes));
  }
  std::string clean = sanitizeDocument(document);
  Builder b;
  bool ok = false;
  try {
    // The last two arguments make any text after the document an error and refuse comments.
    ok = nlohmann::json::sax_parse(clean, &b, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(tidy(ex.what()));
  }
  if (!ok) return fail(b.error.empty() ? std::string("invalid JSON") : tidy(b.error));
  return std::move(b.result);
}

Result<int64_t> parseInt64(const std::string& literal) {
  std::string_view s = literal;
  // Tested first so that 99999999999999999999.5 is reported as no integer; from_chars would stop
  // at the point and call it an overflow. Whole values such as 1.0 and 1e3 are refused too.
  if (s.find_first_of(".eE") != std::string_view::npos) {
    return fail("number " + literal + " is not an integer");
  }
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec == std::errc::result_out_of_range) return fail("number " + literal + " overflows a 64-bit integer");
  if (ec != std::errc() || p != s.data() + s.size()) return fail("number " + literal + " is not an integer");
  return n;
}

}  // namespace taldrove::json
