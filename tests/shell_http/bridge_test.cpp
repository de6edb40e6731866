// The pieces both shells share: MIME types, bootstrap injection and the
// bridge messages.

#include <gtest/gtest.h>

#include "app/build_settings.h"
#include "core/json/write.h"

#include "shell/bridge/messages.h"
#include "shell/bridge/page.h"

using namespace taldrove;

// Literal inputs go through the bridge functions and the results are compared with exact text, so
// no shell or socket is started. The page tests cover type lookup, path lookup and where the
// bootstrap tag lands in the HTML. The message tests follow a call from parsed JSON to its answer,
// then an event on its way to the page.
TEST(PageFiles, MimeTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-4SV9aBjz.js", "text/javascript; charset=utf-8"},
      {"/assets/x.MJS", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/bg.PNG", "image/png"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/assets/archive.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::mimeType(c.path), c.type) << c.path;
}

TEST(PageFiles, TheRootIsIndexHtmlAndUnknownPathsAreMissing) {
  const bridge::PageFile files[] = {{"/index.html", "<html>"}, {"/assets/a.js", "1"}};
  bridge::Page page(files);
  EXPECT_EQ(page.find("/")->data, "<html>");
  EXPECT_EQ(page.find("")->data, "<html>");
  EXPECT_EQ(page.find("/assets/a.js")->data, "1");
  // Paths are matched as written: resolving the dot segments would give /index.html, which is in
  // the table, and the result would not be null.
  EXPECT_EQ(page.find("/assets/../index.html"), nullptr);
  EXPECT_EQ(page.find("/assets/b.js"), nullptr);
}

TEST(PageFiles, TheBootstrapGoesFirstIntoTheHead) {
  const std::string tag = "<script src=\"/b.js\"></script>";
  // The tag goes after the complete opening head tag, attributes included and in either letter
  // case. A <header> does not count as a head, and without a head the tag goes in front of
  // everything.
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<html><head><title>x</title></head></html>", "<html><head>TAG<title>x</title></head></html>"},
      {"<HTML><HEAD lang=en><script>1</script>", "<HTML><HEAD lang=en>TAG<script>1</script>"},
      {"<html><header>no head</header>", "TAG<html><header>no head</header>"},
      {"<p>fragment", "TAG<p>fragment"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    // Each want holds the three-character marker TAG; without it find returns npos and replace
    // throws.
    want.replace(want.find("TAG"), 3, tag);
    EXPECT_EQ(bridge::injectIntoHead(c.html, tag), want) << c.html;
  }
  EXPECT_NE(bridge::bootstrapScript().find("Object.defineProperty(window, 'launcher'"), std::string_view::npos);
}

TEST(BridgePage, BootstrapCarriesTheBuildSettings) {
  const auto& b = app::buildSettings();
  // Encoding adds the quotes and escapes, so the search below matches the value as it stands in
  // the script's JSON.
  std::string want = json::encode(std::string(b.realmWebsiteBase));
  std::string_view script = bridge::bootstrapScript();
  EXPECT_NE(script.find("\"realmWebsiteBase\":" + want), std::string_view::npos);
  EXPECT_NE(script.find("\"communityChatUrl\":"), std::string_view::npos);
  EXPECT_EQ(script.find("@BUILD_SETTINGS@"), std::string_view::npos);
}

TEST(BridgeMessages, CallsAnswersAndEvents) {
  auto call = bridge::readCall(*json::parse(R"({"op":"PingServer","args":["a:1"]})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->op, "PingServer");
  EXPECT_EQ(call->args.items().size(), 1u);
  // Missing args become an array, but args of another type, such as the object below, refuse the
  // call.
  EXPECT_TRUE(bridge::readCall(*json::parse(R"({"op":"GetServers"})"))->args.isArray());
  EXPECT_FALSE(bridge::readCall(*json::parse(R"({"op":1})")));
  EXPECT_FALSE(bridge::readCall(*json::parse(R"({"op":"X","args":{}})")));

  // A string result is taken as finished JSON and embedded unquoted.
  EXPECT_EQ(bridge::callAnswer(std::string("[1,2]")), R"({"result":[1,2]})");
  EXPECT_EQ(bridge::callAnswer(std::string()), R"({"result":null})");
  EXPECT_EQ(bridge::callAnswer(fail("no profile")), R"({"error":"no profile","kind":"internal"})");
  EXPECT_EQ(bridge::callAnswer(failKind(kInvalidArgument, "unknown server \"x\"")),
            R"({"error":"unknown server \"x\"","kind":"invalid-argument"})");
  // Wrapping prefixes the message, while the kind still follows from ENOSPC.
  EXPECT_EQ(bridge::callAnswer(failWrap("sync", Error::sys("write", ENOSPC))),
            R"({"error":"sync: write: No space left on device","kind":"disk-full"})");

  // Indented or script-unsafe payloads reach the page compact and escaped.
  auto m = bridge::eventMessage("status:message", "\"a </script> & b\"");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"name":"status:message","payload":"a \u003c/script\u003e \u0026 b"})");
  EXPECT_EQ(*bridge::eventMessage("download:done", "{\n  \"file\": \"\"\n}"),
            R"({"name":"download:done","payload":{"file":""}})");
  EXPECT_FALSE(bridge::eventMessage("x", "{not json"));
}
