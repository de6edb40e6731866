// A sync judges the manifest it fetched before it touches a file: an older
// or expired manifest changes nothing in the profile or the recorded state.

#include <gtest/gtest.h>

#include <mutex>

#include "core/json/write.h"
#include "support/fake_install.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/manifest_fixture.h"
#include "support/site.h"
#include "support/temp_dir.h"

namespace taldrove::app {
namespace {

using namespace manifest::testing;

// Runs the launcher's app against a local server that hands out one manifest and the file it
// lists. A test publishes a version, calls the app by method name with JSON arguments, then looks
// at the profile on disk and at the recorded state.
class FreshSync : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard g(m_);
      res.set_content(doc_, "application/json");
    });
    // The captured name is the key into bodies_, "v5" for version 5; a name that was not published
    // gets a 404.
    srv_.server().Get(R"(/files/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(m_);
      auto it = bodies_.find(req.matches[1]);
      if (it == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    srv_.start();
    // Nothing published yet: the start-up check finds no manifest.
    const std::string config =
        "[branding]\nwindow_title = \"T\"\n[[servers]]\nid = \"r1\"\nname = \"Realm One\"\nmanifest_url = \"" +
        srv_.url("/manifest.json") + "\"\n[security]\nmanifest_pubkeys_hex = [\"" + fixturePubHex() +
        "\"]\n[paths]\nprofiles_subdir = \"Taldrove/profiles\"\n";
    ASSERT_TRUE(rig_.start(config));
    // Lets the start-up check finish on the "{}" document. Were it still running, it could fetch a
    // manifest published later and interfere with the state the test compares.
    rig_.app().waitUpdateCheck();
    ASSERT_EQ(rig_.call("CreateProfile", "[\"r1\"," + json::encode(base_.root()) + "]").rfind("error", 0),
              std::string::npos);
  }

  // Publishes version `v` whose one file holds `body`.
  void publish(int64_t v, const std::string& body, std::string expires = "") {
    // One lock covers body and manifest, so a handler can't serve a manifest whose file isn't
    // there yet.
    std::lock_guard g(m_);
    const std::string name = "v" + std::to_string(v);
    bodies_[name] = body;
    auto m = fixtureManifest("logon.r1.example");
    m.serverId = "r1";
    m.version = v;
    m.expires = std::move(expires);
    // Size and hash are taken from the body itself, so a refusal can't come from a file that fails
    // to match its entry.
    m.files = {{"Data/patch-T.MPQ", srv_.url("/files/" + name), static_cast<int64_t>(body.size()),
                testkit::sha256Hex(body), true, ""}};
    doc_ = signedDocument(m);
  }
  std::string patchFile() const {
    return testkit::readFile(rig_.dataHome() + "/Taldrove/profiles/r1/Data/patch-T.MPQ");
  }

  testkit::FakeInstall base_;
  std::mutex m_;
  std::string doc_ = "{}";
  std::map<std::string, std::string> bodies_;
  testkit::HttpServer srv_;
  testkit::LauncherRig rig_;  // after the server: the App ends first
};

TEST_F(FreshSync, AnOlderOrExpiredManifestChangesNothing) {
  publish(5, "five");
  ASSERT_EQ(rig_.call("SyncServer", R"(["r1",false])"), "null");
  EXPECT_EQ(patchFile(), "five");
  const auto recorded = rig_.app().stateStore()->get("r1");
  EXPECT_EQ(recorded.version, 5);

  publish(4, "four");
  EXPECT_EQ(rig_.call("SyncServer", R"(["r1",false])"),
            "error: manifest version 4 is older than version 5 already seen: the realm's server may be serving an "
            "old copy");
  // Version 6 is newer than 5, so the expiry alone can refuse it. VerifyServer must judge the
  // manifest just as SyncServer does.
  publish(6, "six", "2001-01-01T00:00:00Z");
  EXPECT_EQ(rig_.call("VerifyServer", R"(["r1"])"),
            "error: the realm's manifest expired on 2001-01-01T00:00:00Z: the realm must publish a fresh one");
  EXPECT_EQ(patchFile(), "five");
  const auto after = rig_.app().stateStore()->get("r1");
  EXPECT_EQ(after.manifestHash, recorded.manifestHash);
  EXPECT_EQ(after.version, 5);

  // Version 6 once more, now without an expiry and so with other content. It is accepted because
  // the refused one left no record; had version 6 been recorded then, this would count as a reused
  // version.
  publish(6, "six");
  ASSERT_EQ(rig_.call("SyncServer", R"(["r1",false])"), "null");
  EXPECT_EQ(patchFile(), "six");
  EXPECT_EQ(rig_.app().stateStore()->get("r1").version, 6);
}

}  // namespace
}  // namespace taldrove::app
