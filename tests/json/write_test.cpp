/*
 * Checks the text the JSON writer puts out: string escapes, compact and indented layout, and
 * numbers.
 */
#include <gtest/gtest.h>

#include "core/json/write.h"

using namespace taldrove::json;

TEST(JsonWrite, Escaping) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

TEST(JsonWrite, CompactAndIndented) {
  // One build runs on both writers, so only the layout may differ; empty lists and objects stay
  // closed up even when indented.
  auto build = [](Writer& w) {
    w.beginObject().member("a", 1).key("list").beginArray().integer(1).string("x").endArray();
    w.key("empty").beginArray().endArray().key("obj").beginObject().endObject().key("n").null();
    w.endObject();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":1,"list":[1,"x"],"empty":[],"obj":{},"n":null})");
  Writer indented(true);
  build(indented);
  EXPECT_EQ(
      indented.str(),
      "{\n  \"a\": 1,\n  \"list\": [\n    1,\n    \"x\"\n  ],\n  \"empty\": [],\n  \"obj\": {},\n  \"n\": null\n}");
}

TEST(JsonWrite, Numbers) {
  struct Case {
    double d;
    const char* out;
  } cases[] = {{0, "0"},     {100, "100"},    {99.5, "99.5"}, {-2.25, "-2.25"},
               {0.1, "0.1"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {33.333333333333336, "33.333333333333336"}};
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.d), c.out) << c.d;
}
