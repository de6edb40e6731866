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
  HttpServer site;
  LauncherRig rig;
  app::OperationTable& ops = rig.ops();

  void SetUp() override {
    site.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"title":"Hello","date":"today","body":"b","category":""}])", "application/json");
    });
    site.start();
    ASSERT_TRUE(rig.start("[[servers]]\nid = \"taldrove\"\nname = \"Taldrove\"\nmanifest_url = \"" +
                          site.url("/manifest") + "\"\nnews_feed_url = \"" + site.url("/feed") + "\"\n"));
  }
};

}  // namespace

TEST_F(RealmWebOperations, AreBound) {
  auto names = ops.names();
  for (const char* op : {"FetchNews", "GetServerStatus", "PingServer", "RegisterAccount"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
  }
  EXPECT_EQ(ops.call("RegisterAccount", R"(["name","mail"])").error().message(),
            "RegisterAccount: expected 3 arguments, got 2");
}

TEST_F(RealmWebOperations, FetchNewsReadsTheRealmsFeed) {
  EXPECT_EQ(*ops.call("FetchNews", R"(["taldrove"])"), R"([{"title":"Hello","date":"today","body":"b"}])");
  EXPECT_EQ(ops.call("FetchNews", R"(["Taldrove"])").error().message(), R"(unknown server "Taldrove")");
}

// The operation probes the build's logon address only: a caller naming
// another one gets an invalid-argument answer and no connection is made.
TEST_F(RealmWebOperations, PingServerRefusesAddressesOfTheCallersChoosing) {
  TcpListener elsewhere;
  for (const std::string& address : {elsewhere.address(), std::string("127.0.0.1")}) {
    auto ms = ops.call("PingServer", "[" + json::encode(address) + "]");
    ASSERT_FALSE(ms) << address;
    EXPECT_EQ(kindOf(ms.error()), ErrorKind::InvalidArgument) << ms.error().message();
  }
  EXPECT_FALSE(elsewhere.acceptPending());
}
