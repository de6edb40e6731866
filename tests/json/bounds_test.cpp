// The reader's bounds: documents from realms and the page may be hostile, and
// a deep or huge one must end in an error, never in a crash.

#include <gtest/gtest.h>

#include <string>

#include "core/json/value.h"
#include "core/realmweb/news.h"

using namespace taldrove;

namespace {

// `depth` arrays (or objects keyed "k") inside one another.
std::string nested(size_t depth, bool objects) {
  std::string doc;
  doc.reserve(depth * 6 + 2);
  for (size_t i = 0; i < depth; ++i) doc += objects ? "{\"k\":" : "[";
  doc += "1";
  for (size_t i = 0; i < depth; ++i) doc += objects ? "}" : "]";
  return doc;
}

}  // namespace

TEST(JsonBounds, DepthIsLimitedWhileReading) {
  struct Case {
    size_t depth;
    bool objects;
    bool ok;
  } cases[] = {
      {json::kMaxDepth, false, true},     {json::kMaxDepth, true, true}, {json::kMaxDepth + 1, false, false},
      {json::kMaxDepth + 1, true, false}, {300'000, false, false},       {300'000, true, false},
  };
  for (const auto& c : cases) {
    auto v = json::parse(nested(c.depth, c.objects));
    EXPECT_EQ(v.has_value(), c.ok) << c.depth << (c.objects ? " objects" : " arrays");
    if (!v) {
      EXPECT_NE(v.error().message().find("nested deeper than 256"), std::string::npos) << v.error().message();
    }
  }
  // Only the nesting counts, not how many values sit side by side.
  std::string wide = "[";
  for (int i = 0; i < 100'000; ++i) wide += "[],";
  wide += "[]]";
  auto v = json::parse(wide);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->items().size(), 100'001u);
}

TEST(JsonBounds, AnOpenDocumentCutShortAtDepthFailsCleanly) {
  // Never closed: the reader stops at the limit, not at the end.
  auto v = json::parse(std::string(300'000, '['));
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("nested deeper"), std::string::npos);
}

TEST(JsonBounds, SizeIsLimitedPerUse) {
  EXPECT_TRUE(json::parse(R"(["abcd"])", 8));
  auto v = json::parse(R"(["abcde"])", 8);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "document of 9 bytes is over the limit of 8");
}

TEST(JsonBounds, DeepValuesBuiltInCodeAreDestroyedWithoutRecursion) {
  // Far deeper than any stack allows recursion for; the sanitizer build of the
  // tests has a large frame per call, so recursion would overflow here.
  json::Value v = json::Value::array();
  for (int i = 0; i < 300'000; ++i) {
    json::Value outer = json::Value::object();
    outer.members().emplace_back("k", std::move(v));
    v = std::move(outer);
  }
  v = json::Value::null();  // the old chain goes here
  EXPECT_TRUE(v.isNull());
}

TEST(JsonBounds, ADeepNewsFeedIsAnError) {
  auto feed = realmweb::parseFeed(nested(300'000, false));
  ASSERT_FALSE(feed);
  EXPECT_NE(feed.error().message().find("nested deeper"), std::string::npos) << feed.error().message();
}
