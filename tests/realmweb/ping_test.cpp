#include <gtest/gtest.h>

#include "core/platform/tcp.h"
#include "core/realmweb/ping.h"
#include "support/tcp_listener.h"

using namespace taldrove;
using namespace taldrove::testkit;

TEST(Ping, OpensAConnectionAndReportsWholeMilliseconds) {
  TcpListener logon;
  // "localhost" takes the name lookup, and may name ::1 first, where
  // nothing listens: the next address is tried.
  for (const std::string& address : {logon.address(), "localhost:" + std::to_string(logon.port())}) {
    auto ms = realmweb::PingServer(address, "unused.invalid:3724");
    ASSERT_TRUE(ms) << address << ": " << ms.error().message();
    EXPECT_GE(*ms, 0);
    EXPECT_TRUE(logon.acceptPending()) << address;
  }
}

TEST(Ping, EmptyAddressProbesTheDefault) {
  TcpListener logon;
  auto ms = realmweb::PingServer("", logon.address());
  ASSERT_TRUE(ms) << ms.error().message();
  EXPECT_TRUE(logon.acceptPending());
}

TEST(Ping, AddressWithoutPortFailsBeforeAnyTraffic) {
  // A name that would need a lookup: the error must come from the address
  // itself, not from resolving it.
  for (const char* address : {"logon.taldrove.invalid", "127.0.0.1", "[::1]", "logon:"}) {
    auto ms = realmweb::PingServer(address, "127.0.0.1:1");
    ASSERT_FALSE(ms) << address;
    EXPECT_EQ(ms.value_or(-1), -1);
    EXPECT_EQ(ms.error().message(), "dial tcp: address " + std::string(address) + ": missing port in address");
  }
}

TEST(Ping, ClosedPortFails) {
  std::string address = closedAddress();
  auto ms = realmweb::PingServer(address, "");
  ASSERT_FALSE(ms);
  EXPECT_EQ(ms.value_or(-1), -1);
  EXPECT_EQ(ms.error().message(), "dial tcp " + address + ": connect: Connection refused");
  EXPECT_EQ(ms.error().errnum(), ECONNREFUSED);
}

TEST(Ping, SplitsHostAndPort) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
    const char* error;  // nullptr: splits
  } cases[] = {
      {"logon.example:3724", "logon.example", "3724", nullptr},
      {"[::1]:3724", "::1", "3724", nullptr},
      {":3724", "", "3724", nullptr},
      {"::1:3724", "", "", "address ::1:3724: too many colons in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
      {"[::1]x3724", "", "", "address [::1]x3724: unexpected characters after ']' in address"},
  };
  for (const auto& c : cases) {
    auto r = platform::splitHostPort(c.address);
    if (!c.error) {
      ASSERT_TRUE(r) << c.address << ": " << r.error().message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Ping, UnknownPortNameFailsWithTheLookup) {
  auto ms = realmweb::PingServer("127.0.0.1:no-such-service", "");
  ASSERT_FALSE(ms);
  EXPECT_TRUE(ms.error().message().starts_with("dial tcp: lookup 127.0.0.1: ")) << ms.error().message();
}
