/*
 * Checks the realm web operations as a caller meets them: by name through the operation table,
 * with JSON arguments in and JSON text or an error out. The launcher rig is started on a
 * configuration whose one realm points at a local HTTP server.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error/kind.h"
#include "core/json/write.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/tcp_listener.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

class RealmWebOperations : public ::testing::Test {
 protected:
  HttpServer site_;
  LauncherRig rig_;
  app::OperationTable& ops_ = rig_.ops();

  // The site must be running first, because its address is written into the configuration the rig
  // starts with.
  void SetUp() override {
    site_.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"title":"Hello","date":"today","body":"b","category":""}])", "application/json");
    });
    site_.start();
    ASSERT_TRUE(rig_.start("[[servers]]\nid = \"taldrove\"\nname = \"Taldrove\"\nmanifest_url = \"" +
                           site_.url("/manifest") + "\"\nnews_feed_url = \"" + site_.url("/feed") + "\"\n"));
  }
};

}  // namespace

TEST_F(RealmWebOperations, AreBound) {
  auto names = ops_.names();
  for (const char* op : {"FetchNews", "GetServerStatus", "PingServer", "RegisterAccount"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
  }
  EXPECT_EQ(ops_.call("RegisterAccount", R"(["name","mail"])").error().message(),
            "RegisterAccount: expected 3 arguments, got 2");
}

TEST_F(RealmWebOperations, FetchNewsReadsTheRealmsFeed) {
  // The feed's empty category and its absent url are both left out of the answer.
  EXPECT_EQ(*ops_.call("FetchNews", R"(["taldrove"])"), R"([{"title":"Hello","date":"today","body":"b"}])");
  // Taldrove is the realm's display name; only the id, in its exact case, finds it.
  EXPECT_EQ(ops_.call("FetchNews", R"(["Taldrove"])").error().message(), R"(unknown server "Taldrove")");
}

// The operation probes the build's logon address only: a caller naming
// another one gets an invalid-argument answer and no connection is made.
TEST_F(RealmWebOperations, PingServerRefusesAddressesOfTheCallersChoosing) {
  // A real listener, so a connection made despite the refusal would be waiting in acceptPending().
  TcpListener elsewhere;
  for (const std::string& address : {elsewhere.address(), std::string("127.0.0.1")}) {
    auto ms = ops_.call("PingServer", "[" + json::encode(address) + "]");
    ASSERT_FALSE(ms) << address;
    EXPECT_EQ(kindOf(ms.error()), ErrorKind::invalidArgument) << ms.error().message();
  }
  EXPECT_FALSE(elsewhere.acceptPending());
}
