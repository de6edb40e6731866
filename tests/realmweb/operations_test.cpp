#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "realmweb/tcp_listener.h"
#include "support/http_server.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

class RealmWebOperations : public ::testing::Test {
 protected:
  HttpServer site;
  TempDir home;
  ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
  app::App launcher;
  app::OperationTable ops{launcher};

  void SetUp() override {
    site.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"title":"Hello","date":"today","body":"b","category":""}])", "application/json");
    });
    site.start();
    config::SetEmbedded("[[servers]]\nid = \"taldrove\"\nname = \"Taldrove\"\nmanifest_url = \"" +
                        site.url("/manifest") + "\"\nnews_feed_url = \"" + site.url("/feed") + "\"\n");
    auto r = launcher.startup(std::make_shared<FakeShell>());
    ASSERT_TRUE(r) << r.error().message();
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

TEST_F(RealmWebOperations, PingServerAnswersInMilliseconds) {
  TcpListener logon;
  auto ms = ops.call("PingServer", "[\"" + logon.address() + "\"]");
  ASSERT_TRUE(ms) << ms.error().message();
  EXPECT_GE(std::stoll(*ms), 0);
  EXPECT_TRUE(logon.acceptPending());

  auto noPort = ops.call("PingServer", R"(["127.0.0.1"])");
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().message(), "dial tcp: address 127.0.0.1: missing port in address");
}
