#include <gtest/gtest.h>

#include "core/net/url.h"

using namespace taldrove;

// curl reads the address: the scheme in lower case, the host as written,
// the port as a number; the origin is the key connections are shared under.
TEST(Url, PartsAndOrigin) {
  auto p = net::parseUrl("HTTPS://user@W.example:08443/base?q#f");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "W.example");
  EXPECT_EQ(p->port, "8443");
  EXPECT_EQ(net::hostAndPort(*p), "W.example:8443");
  EXPECT_EQ(net::originOf("HTTP://[::1]:80/x"), "http://[::1]:80");
  EXPECT_EQ(net::originOf("http://A.example/x"), "http://a.example");
  EXPECT_EQ(net::originOf("not an address"), "");
  EXPECT_FALSE(net::parseUrl("http://a b/"));
  EXPECT_FALSE(net::parseUrl("http://host:port/"));
}
