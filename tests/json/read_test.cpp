/*
 * Reads small documents into a record and checks how the field helpers treat keys, types, nulls
 * and bad text. readRec parses the text, then Rec::fromJson fills one member after another, and
 * the first failure in either step is what the caller gets. Members the document leaves out keep
 * their defaults.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/json/read.h"
#include "core/json/value.h"
#include "core/json/write.h"

using namespace taldrove;
using namespace taldrove::json;

namespace {

struct Rec {
  std::string name;
  int64_t size = 0;
  bool on = false;
  std::optional<std::vector<std::string>> tags;
  static Result<Rec> fromJson(const Value& v) {
    // Refuses a list before any field is looked up, so [1,2] fails instead of reading as a record
    // of defaults.
    TRY(expectObject(v, "record"));
    Rec r;
    TRY(field(v, "name", r.name));
    TRY(field(v, "size", r.size));
    TRY(field(v, "on", r.on));
    TRY(field(v, "tags", r.tags));
    return r;
  }
};

Result<Rec> readRec(std::string_view doc) { return Rec::fromJson(TRY(parse(doc))); }

}  // namespace

// Matches are assigned in document order and each overwrites the last. An exact spelling has no
// priority over another letter case, so Name, name, NAME gives c.
TEST(JsonRead, KeysAndDuplicates) {
  struct Case {
    const char* doc;
    const char* name;
  } cases[] = {
      {R"({"name":"a"})", "a"},
      {R"({"NAME":"a"})", "a"},             // case-insensitive match
      {R"({"name":"a","name":"b"})", "b"},  // later duplicate wins
      {R"({"name":"a","Name":"b"})", "b"},  // every matching key assigns in turn
      {R"({"Name":"a","name":"b","NAME":"c"})", "c"},
      {R"({"name":null})", ""},             // null leaves it empty
      {R"({"other":"x"})", ""},             // unknown keys ignored
      {R"({"n\u0061me":"esc"})", "esc"},    // escaped key
  };
  for (const auto& c : cases) {
    auto r = readRec(c.doc);
    ASSERT_TRUE(r) << c.doc << ": " << r.error().message();
    EXPECT_EQ(r->name, c.name) << c.doc;
  }
}

TEST(JsonRead, TypesAndIntegers) {
  struct Case {
    const char* doc;
    bool ok;
    int64_t size;
  } cases[] = {
      {R"({"size":0})", true, 0},
      {R"({"size":-5})", true, -5},
      {R"({"size":9223372036854775807})", true, INT64_MAX},
      {R"({"size":-9223372036854775808})", true, INT64_MIN},
      {R"({"size":9223372036854775808})", false, 0},  // beyond 64 bits signed
      {R"({"size":1.0})", false, 0},                  // fraction
      {R"({"size":1e3})", false, 0},                  // exponent
      {R"({"size":"12"})", false, 0},                 // wrong type
      {R"({"on":1})", false, 0},
      {R"({"name":5})", false, 0},
      {R"({"tags":"x"})", false, 0},
      {R"([1,2])", false, 0},      // not an object
      {R"({"size":1)", false, 0},  // not JSON
  };
  for (const auto& c : cases) {
    auto r = readRec(c.doc);
    EXPECT_EQ(r.has_value(), c.ok) << c.doc;
    // A refused document has no record to look at, so its size in the table is only a filler.
    if (r && c.ok) {
      EXPECT_EQ(r->size, c.size) << c.doc;
    }
  }
}

// An absent key and null both leave the optional unset; only [] sets it, to a list of no elements.
TEST(JsonRead, NullListDiffersFromEmptyList) {
  EXPECT_FALSE(readRec(R"({})")->tags.has_value());
  EXPECT_FALSE(readRec(R"({"tags":null})")->tags.has_value());
  auto empty = readRec(R"({"tags":[]})");
  ASSERT_TRUE(empty->tags.has_value());
  EXPECT_TRUE(empty->tags->empty());
}

TEST(JsonRead, InvalidUtf8AndLoneSurrogatesReadAsReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string doc;
    std::string name;
  } cases[] = {
      {"{\"name\":\"a\xFF"
       "b\"}",
       "a" + fffd + "b"},
      {"{\"name\":\"\xC3\"}", fffd},                        // truncated sequence
      {"{\"name\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},  // encoded surrogate
      {R"({"name":"x\ud800y"})", "x" + fffd + "y"},
      {R"({"name":"\udc00"})", fffd},
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a proper pair
      {R"({"name":"\ud800\u0041"})", fffd + "A"},
      {R"({"name":"\\ud800"})", "\\ud800"},                // an escaped backslash, not an escape
      {"{\"name\":\"\xC3\xA9\"}", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto r = readRec(c.doc);
    ASSERT_TRUE(r) << c.doc << ": " << r.error().message();
    EXPECT_EQ(r->name, c.name) << c.doc;
  }
}
