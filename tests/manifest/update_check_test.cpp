#include "app/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/app.h"
#include "core/events/payloads.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/manifest_fixture.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace taldrove::app {
namespace {

// An entry as older launchers recorded it: tag, hash and time only.
manifest::ServerState entry(std::string etag, std::string hash, int64_t checked) {
  manifest::ServerState s;
  s.etag = std::move(etag);
  s.manifestHash = std::move(hash);
  s.lastChecked = checked;
  return s;
}

using namespace manifest::testing;
using testkit::HttpServer;
using testkit::RecordingEvents;
using testkit::TempDir;

// What the loopback server publishes for one realm.
struct Published {
  std::string doc;
  std::string etag;      // sent with 200 and 304; a matching If-None-Match gets 304
  bool bare304 = false;  // answer every request with a 304 that names no tag
  int requests = 0;
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get(R"(/(\w+)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(m_);
      auto it = realms_.find(req.matches[1]);
      if (it == realms_.end()) {
        res.status = 404;
        return;
      }
      Published& p = it->second;
      ++p.requests;
      if (p.bare304) {
        res.status = 304;
        return;
      }
      if (!p.etag.empty()) res.set_header("ETag", p.etag);
      if (!p.etag.empty() && req.get_header_value("If-None-Match") == p.etag) {
        res.status = 304;
        return;
      }
      res.set_content(p.doc, "application/json");
    });
    srv_.start();
    cfg_.security.manifestPubkeyHex = fixturePubHex();
    for (const char* id : {"one", "two"}) {
      config::Server s;
      s.id = id;
      s.name = std::string("Realm ") + id;
      s.manifestUrl = srv_.url("/" + s.id + ".json");
      cfg_.servers.push_back(s);
    }
    realms_["one"] = {signedDocument(fixtureManifest("one.example")), "\"1a\""};
    realms_["two"] = {signedDocument(fixtureManifest("two.example")), "\"2a\""};
    store_ = *manifest::StateStore::open(dir_.path());
    client_ = *net::Client::create();
  }

  std::vector<testkit::RecordedEvent> run(manifest::StateStore* store) {
    auto rec = std::make_shared<RecordingEvents>();
    refused_ = runUpdateCheck(Context().withEvents(rec), *client_, cfg_, store);
    return rec->all();
  }
  std::vector<testkit::RecordedEvent> run() { return run(store_.get()); }
  static std::string announce(const std::string& id, int files = 2) {
    return R"({"serverId":")" + id + R"(","serverName":"Realm )" + id + R"(","fileCount":)" + std::to_string(files) +
           "}";
  }
  int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  TempDir dir_;
  config::Config cfg_;
  std::shared_ptr<manifest::StateStore> store_;
  std::mutex m_;
  std::map<std::string, Published> realms_;
  HttpServer srv_;
  std::shared_ptr<net::Client> client_;
  std::vector<RefusedManifest> refused_;  // of the last run
};

TEST_F(UpdateCheck, FirstStartAnnouncesEveryRealmInOrderThenNothing) {
  // A realm that cannot be reached is skipped and leaves no state.
  config::Server gone;
  gone.id = "gone";
  gone.manifestUrl = srv_.url("/gone.json");
  cfg_.servers.insert(cfg_.servers.begin() + 1, gone);

  auto first = run();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].name, "update:available");
  EXPECT_EQ(first[0].payload, announce("one"));
  EXPECT_EQ(first[1].payload, announce("two"));
  auto one = store_->get("one");
  EXPECT_EQ(one.etag, "\"1a\"");
  EXPECT_EQ(one.manifestHash, *manifest::contentHash(fixtureManifest("one.example")));
  EXPECT_NEAR(static_cast<double>(one.lastChecked), static_cast<double>(now()), 5);
  EXPECT_EQ(store_->get("gone").lastChecked, 0);

  auto second = run();
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(store_->get("one").manifestHash, one.manifestHash);
}

TEST_F(UpdateCheck, NotModifiedRefreshesTheTagAndTime) {
  ASSERT_TRUE(store_->set("one", entry("\"1a\"", "recorded-hash", 100)));
  realms_["two"].etag = "";
  run();
  auto one = store_->get("one");
  EXPECT_EQ(one.etag, "\"1a\"");
  EXPECT_EQ(one.manifestHash, "recorded-hash");
  EXPECT_GT(one.lastChecked, 100);

  // A 304 that names no tag keeps the stored one.
  ASSERT_TRUE(store_->set("one", entry("\"1a\"", "recorded-hash", 100)));
  realms_["one"].bare304 = true;
  EXPECT_TRUE(run().empty());
  one = store_->get("one");
  EXPECT_EQ(one.etag, "\"1a\"");
  EXPECT_EQ(one.manifestHash, "recorded-hash");
  EXPECT_GT(one.lastChecked, 100);
}

TEST_F(UpdateCheck, AChangeIsAnnouncedAtOneStartOnly) {
  run();
  realms_["one"].doc = signedDocument(fixtureManifest("moved.example"));
  realms_["one"].etag = "\"1b\"";
  auto changed = run();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, announce("one"));
  // The server forgets its tags: the full document comes again, with the same content.
  realms_["one"].etag = "";
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(store_->get("one").manifestHash, *manifest::contentHash(fixtureManifest("moved.example")));
}

TEST_F(UpdateCheck, LayoutOnlyChangeRecordsTheTagSilently) {
  run();
  realms_["two"].doc = signedDocument(fixtureManifest("two.example"), true);
  realms_["two"].etag = "\"2b\"";
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(store_->get("two").etag, "\"2b\"");
}

TEST_F(UpdateCheck, BadSignatureLeavesTheRealmAlone) {
  ASSERT_TRUE(store_->set("one", entry("\"old\"", "old-hash", 7)));
  std::string forged = signedDocument(fixtureManifest("one.example"));
  forged.replace(forged.find("one.example"), 11, "bad.example");
  realms_["one"].doc = forged;
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, announce("two"));
  auto one = store_->get("one");
  EXPECT_EQ(one.etag, "\"old\"");
  EXPECT_EQ(one.manifestHash, "old-hash");
  EXPECT_EQ(one.lastChecked, 7);
}

TEST_F(UpdateCheck, WithoutAStoreNothingIsFetched) {
  EXPECT_TRUE(run(nullptr).empty());
  EXPECT_EQ(realms_["one"].requests + realms_["two"].requests, 0);
}

TEST_F(UpdateCheck, AnEmptyFileListCountsZero) {
  manifest::Manifest m = fixtureManifest();
  m.files.clear();
  m.filesAbsent = true;
  realms_["two"].doc = signedDocument(m);
  auto events = run();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, announce("two", 0));
}

// Start-up opens the store in the state folder and runs the check on its own
// task; an unreadable state file leaves the store absent and start-up going.
class StartupCheck : public UpdateCheck {
 protected:
  std::string configDoc() {
    return "[branding]\nwindow_title = \"T\"\n[[servers]]\nid = \"one\"\nname = \"Realm one\"\nmanifest_url = \"" +
           srv_.url("/one.json") + "\"\n[security]\nmanifest_pubkey_hex = \"" + fixturePubHex() +
           "\"\n[paths]\nprofiles_subdir = \"Taldrove/profiles\"\n";
  }
  testkit::LauncherRig rig_;
};

TEST_F(StartupCheck, RunsBesideStartUp) {
  ASSERT_TRUE(rig_.start(configDoc()));
  ASSERT_NE(rig_.app().stateStore(), nullptr);
  rig_.app().waitUpdateCheck();
  auto events = rig_.shell().recorded().named("update:available");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, announce("one"));
  rig_.stop();
  std::string state = testkit::readFile(rig_.dataHome() + "/Taldrove/state/manifest-state.json");
  EXPECT_NE(state.find("\"etag\": \"\\\"1a\\\"\""), std::string::npos) << state;
}

TEST_F(StartupCheck, UnreadableStateLeavesNoStore) {
  std::filesystem::create_directories(rig_.dataHome() + "/Taldrove/state/manifest-state.json");
  ASSERT_TRUE(rig_.start(configDoc()));
  EXPECT_EQ(rig_.app().stateStore(), nullptr);
  rig_.app().waitUpdateCheck();
  EXPECT_TRUE(rig_.shell().recorded().all().empty());
  EXPECT_EQ(realms_["one"].requests, 0);
}

}  // namespace
}  // namespace taldrove::app

namespace taldrove::app {
namespace {

// Realm two publishes realm one's manifest (signed with the same key): no
// notice, nothing recorded. A 304 to the first, unconditional check is no
// answer either.
TEST_F(UpdateCheck, AnotherRealmsManifestAndAnUnaskedNotModifiedAreIgnored) {
  auto ofOne = fixtureManifest("one.example");
  ofOne.serverId = "one";
  realms_["one"].doc = signedDocument(ofOne);
  realms_["two"].doc = signedDocument(ofOne);
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, announce("one"));
  EXPECT_EQ(store_->get("two").lastChecked, 0);
  EXPECT_EQ(store_->get("two").etag, "");

  realms_["two"].doc = signedDocument(fixtureManifest("two.example"));
  realms_["two"].bare304 = true;
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(store_->get("two").lastChecked, 0);
}

}  // namespace
}  // namespace taldrove::app

namespace taldrove::app {
namespace {

manifest::Manifest versioned(const std::string& realmlist, int64_t version, std::string expires = "") {
  auto m = fixtureManifest(realmlist);
  m.version = version;
  m.expires = std::move(expires);
  return m;
}

// A server that goes back to an older signed manifest, or keeps serving one
// that has expired, is refused: nothing is announced or recorded, and the
// check says why.
TEST_F(UpdateCheck, OldAndExpiredManifestsAreRefusedWithTheReason) {
  realms_["one"].doc = signedDocument(versioned("one.example", 5));
  run();
  EXPECT_TRUE(refused_.empty());
  const auto accepted = store_->get("one");
  EXPECT_EQ(accepted.version, 5);

  realms_["one"].doc = signedDocument(versioned("old.example", 4));
  realms_["one"].etag = "\"1-old\"";
  realms_["two"].doc = signedDocument(versioned("two.example", 1, "2001-01-01T00:00:00Z"));
  realms_["two"].etag = "\"2-expired\"";
  EXPECT_TRUE(run().empty());
  ASSERT_EQ(refused_.size(), 2u);
  EXPECT_EQ(refused_[0].serverId, "one");
  EXPECT_EQ(refused_[0].why.message(),
            "manifest version 4 is older than version 5 already seen: the realm's server may be serving an old copy");
  EXPECT_EQ(refused_[1].serverId, "two");
  EXPECT_EQ(refused_[1].why.message(),
            "the realm's manifest expired on 2001-01-01T00:00:00Z: the realm must publish a fresh one");
  auto one = store_->get("one");
  EXPECT_EQ(one.etag, accepted.etag);
  EXPECT_EQ(one.manifestHash, accepted.manifestHash);
  EXPECT_EQ(one.lastChecked, accepted.lastChecked);

  // The realm publishes version 6: announced and recorded.
  realms_["one"].doc = signedDocument(versioned("new.example", 6));
  realms_["one"].etag = "\"1-new\"";
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, announce("one"));
  EXPECT_EQ(store_->get("one").version, 6);
}

}  // namespace
}  // namespace taldrove::app
