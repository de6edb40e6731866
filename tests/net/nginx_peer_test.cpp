// The client against Debian's nginx: what a real server does with ranges,
// entity tags and kept-alive connections.
#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace taldrove::net {
namespace {

using testkit::Nginx;
using testkit::TempDir;

Request get(std::string url, Headers h = {}) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(h);
  return r;
}

TEST(HttpClientNginx, RangesAndEntityTags) {
  if (!Nginx::available()) GTEST_SKIP() << "nginx is not installed";
  TempDir dir;
  std::string content;
  // The alphabet repeats every 26 bytes, so a range that starts at the wrong offset shows: byte
  // 100 must be 'w', since 100 % 26 is 22.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + i % 26);
  testkit::writeFile(dir / "www/data.bin", content);
  Nginx nginx(dir / "www");
  nginx.start();
  auto c = *Client::create();

  auto whole = c->fetch(Context(), get(nginx.url("/data.bin")), 1 << 20);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, content);
  auto etag = whole->header("ETag");
  ASSERT_TRUE(etag.has_value());

  // Both ends of a byte range are inclusive, so 100-199 asks for 100 bytes, which is substr(100,
  // 100) of the content.
  auto part = c->fetch(Context(), get(nginx.url("/data.bin"), {{"Range", "bytes=100-199"}}), 1 << 20);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, content.substr(100, 100));
  EXPECT_EQ(part->contentLength, 100);

  // The tag goes back exactly as nginx sent it, quotes included; a match is answered with 304 and
  // no body.
  auto same = c->fetch(Context(), get(nginx.url("/data.bin"), {{"If-None-Match", *etag}}), 1 << 20);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());

  // An HTTP error status is no failed fetch: the result still holds a response, and the caller has
  // to look at its status.
  auto missing = c->fetch(Context(), get(nginx.url("/nope")), 1 << 20);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(nginx.accessLog().find("GET /data.bin HTTP/1.1 206"), std::string::npos) << nginx.accessLog();
}

}  // namespace
}  // namespace taldrove::net
