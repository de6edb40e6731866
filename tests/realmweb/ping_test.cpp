/*
 * Drives realmweb::pingServer against local listeners and checks both outcomes: a millisecond
 * count of at least zero, or an error whose kind, text or errno is compared. The second argument
 * lists the permitted logon addresses, so each test builds that list next to the address it asks
 * for. TcpListener plays the logon server, and acceptPending tells afterwards whether a connection
 * reached it. One table goes a level lower and feeds platform::splitHostPort directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error/kind.h"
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
    // The asked address stands second, so the ping passes only if the search goes beyond the first
    // entry.
    const std::string_view logons[] = {"unused.invalid:3724", address};
    auto ms = realmweb::pingServer(address, logons);
    ASSERT_TRUE(ms) << address << ": " << ms.error().message();
    EXPECT_GE(*ms, 0);
    EXPECT_TRUE(logon.acceptPending()) << address;
  }
}

TEST(Ping, EmptyAddressProbesTheFirstLogon) {
  TcpListener logon;
  const std::string address = logon.address();
  // The order matters: an empty address takes logons[0]. If the second entry were taken, the
  // .invalid name could not lead to the listener.
  const std::string_view logons[] = {address, "unused.invalid:3724"};
  auto ms = realmweb::pingServer("", logons);
  ASSERT_TRUE(ms) << ms.error().message();
  EXPECT_TRUE(logon.acceptPending());
}

// The page names one of the build's logon addresses; any other host or port
// is refused before any traffic.
TEST(Ping, OnlyTheBuildsOwnLogonAddressesAreProbed) {
  TcpListener logon, other;
  const std::string address = logon.address();
  const std::string_view logons[] = {address};
  const std::vector<std::string> foreign = {other.address(), "localhost:" + std::to_string(other.port()),
                                            "127.0.0.1:" + std::to_string(logon.port() + 1), address + " ",
                                            "127.0.0.2:22"};
  for (const std::string& asked : foreign) {
    auto ms = realmweb::pingServer(asked, logons);
    ASSERT_FALSE(ms) << asked;
    EXPECT_EQ(kindOf(ms.error()), ErrorKind::invalidArgument) << asked;
    EXPECT_EQ(ms.error().message(), "ping: " + quote(asked) + " is not this launcher's logon address");
  }
  EXPECT_FALSE(other.acceptPending());
  EXPECT_FALSE(logon.acceptPending());
  // Without logons there is no first entry to fall back on, so the empty address becomes an
  // invalidArgument error.
  auto none = realmweb::pingServer("", std::span<const std::string_view>());
  ASSERT_FALSE(none);
  EXPECT_EQ(kindOf(none.error()), ErrorKind::invalidArgument);
}

TEST(Ping, AddressWithoutPortFailsBeforeAnyTraffic) {
  // A name that would need a lookup: the error must come from the address
  // itself, not from resolving it.
  for (const char* address : {"logon.taldrove.invalid", "127.0.0.1", "[::1]", "logon:"}) {
    // Each address is listed as its own logon, so it passes the check for permitted addresses and
    // the missing port is what fails. "logon:" has the colon but nothing after it, which counts as
    // missing too.
    const std::string_view logons[] = {address};
    auto ms = realmweb::pingServer(address, logons);
    ASSERT_FALSE(ms) << address;
    EXPECT_EQ(ms.value_or(-1), -1);
    EXPECT_EQ(ms.error().message(), "dial tcp: address " + std::string(address) + ": missing port in address");
  }
}

TEST(Ping, ClosedPortFails) {
  std::string address = closedAddress();
  const std::string_view logons[] = {address};
  auto ms = realmweb::pingServer(address, logons);
  ASSERT_FALSE(ms);
  EXPECT_EQ(ms.value_or(-1), -1);
  EXPECT_EQ(ms.error().message(), "dial tcp " + address + ": connect: Connection refused");
  // The errno travels beside the text, so a caller can recognise a refused connection without
  // comparing messages.
  EXPECT_EQ(ms.error().errnum(), ECONNREFUSED);
}

TEST(Ping, SplitsHostAndPort) {
  // host and port are compared only where error is nullptr. Brackets mark where an IPv6 host ends
  // and are dropped: "[::1]:3724" gives "::1" and "3724", while "::1:3724" is refused.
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
  const std::string_view logons[] = {"127.0.0.1:no-such-service"};
  auto ms = realmweb::pingServer(logons[0], logons);
  ASSERT_FALSE(ms);
  EXPECT_TRUE(ms.error().message().starts_with("dial tcp: lookup 127.0.0.1: ")) << ms.error().message();
}
