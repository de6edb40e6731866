#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/downloader/verified_index.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/install/realmlist.h"
#include "core/json/value.h"
#include "core/platform/file_lock.h"
#include "core/platform/fs.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/manifest_fixture.h"
#include "support/nginx.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/worker.h"

namespace taldrove::app {
namespace {

namespace fs = std::filesystem;
using manifest::testing::fixtureKey;
using manifest::testing::fixturePubHex;
using manifest::testing::signedDocument;
using testkit::RawConn;
using testkit::RawRequest;

// A realm's web host: the signed manifest at /manifest.json and plain files
// below /files/, served whole (they are small), with HEAD.
class Realm {
 public:
  void setManifest(std::string doc, int status = 200) {
    std::lock_guard g(mu_);
    // Each new document gets a tag of its own, as a real server gives it.
    if (status == 200 && doc != manifest_) etag_ = "\"m" + std::to_string(++versions_) + "\"";
    manifest_ = std::move(doc);
    manifestStatus_ = status;
  }
  void setFile(const std::string& name, std::string body, int status = 200) {
    std::lock_guard g(mu_);
    files_[name] = {std::move(body), status};
  }
  // The file's body goes out ten bytes every 50 ms.
  void setSlow(const std::string& name) {
    std::lock_guard g(mu_);
    slow_.insert(name);
  }
  std::string fileUrl(const std::string& name) const { return server.url("/files/" + name); }
  // Requests for files (not the manifest), "METHOD target".
  std::vector<std::string> fileRequests() const {
    std::vector<std::string> out;
    for (const auto& r : server.log())
      if (r.target.starts_with("/files/")) out.push_back(r.method + " " + r.target);
    return out;
  }

 private:
  void handle(const RawRequest& r, RawConn& c) {
    std::unique_lock g(mu_);
    if (r.target == "/manifest.json") {
      if (manifestStatus_ == 304 || (manifestStatus_ == 200 && r.header("if-none-match") == etag_)) {
        c.send(testkit::replyHead(304, {"ETag: " + etag_}));
        return;
      }
      c.send(testkit::replyHead(manifestStatus_,
                                {"Content-Length: " + std::to_string(manifest_.size()), "ETag: " + etag_}));
      if (r.method != "HEAD") c.send(manifest_);
      return;
    }
    auto it = files_.find(r.target.substr(std::string("/files/").size()));
    if (it == files_.end()) {
      c.send(testkit::replyHead(404, {"Content-Length: 0"}));
      return;
    }
    const std::string body = it->second.first;
    const bool slow = slow_.contains(it->first);
    // A failing file answers HEAD well and then fails its GET.
    if (it->second.second != 200 && r.method == "GET") {
      c.send(testkit::replyHead(it->second.second, {"Content-Length: 0"}));
      return;
    }
    c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(body.size()), "Accept-Ranges: bytes"}));
    if (r.method == "HEAD") return;
    if (!slow) {
      c.send(body);
      return;
    }
    g.unlock();
    for (size_t at = 0; at < body.size(); at += 10) {
      if (!c.send(std::string_view(body).substr(at, 10))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::mutex mu_;
  std::string manifest_;
  int manifestStatus_ = 200;
  std::string etag_ = "\"m0\"";
  int versions_ = 0;
  std::map<std::string, std::pair<std::string, int>> files_;
  std::set<std::string> slow_;

 public:
  // Last, so its connection threads end before the members they read go.
  testkit::FaultServer server{[this](const RawRequest& r, RawConn& c) { handle(r, c); }};
};

class SyncServer : public ::testing::Test {
 protected:
  testkit::FakeInstall base_;
  Realm realm_;
  std::string configDoc_;
  // After the realm, so the App ends before the server it talks to.
  testkit::LauncherRig rig_;

  // Manifest files: five, the first and the fourth required.
  std::vector<manifest::File> files_;

  void SetUp() override {
    configDoc_ = "[branding]\nwindow_title = \"T\"\n[[servers]]\nid = \"r1\"\nname = \"Realm One\"\nmanifest_url = \"" +
                 realm_.server.url("/manifest.json") +
                 "\"\n[[servers]]\nid = \"r2\"\nname = \"Realm Two\"\nmanifest_url = \"" +
                 realm_.server.url("/none.json") + "\"\n[security]\nmanifest_pubkey_hex = \"" + fixturePubHex() +
                 "\"\n[paths]\nprofiles_subdir = \"Taldrove/profiles\"\n";
    for (int i = 1; i <= 5; ++i) {
      std::string name = "f" + std::to_string(i);
      std::string body = testkit::patterned(1000 + i, i);
      realm_.setFile(name, body);
      files_.push_back({"Data/" + name + ".MPQ", realm_.fileUrl(name), static_cast<int64_t>(body.size()),
                        testkit::sha256Hex(body), i == 1 || i == 4, ""});
    }
    publish(files_);
    ASSERT_TRUE(rig_.start(configDoc_));
    // The start-up update check asks for the manifest too; let it finish first.
    rig_.app().waitUpdateCheck();
    rig_.shell().recorded().clear();
  }

  void publish(const std::vector<manifest::File>& list, std::string realmlist = "logon.r1.example") {
    auto m = manifest::testing::fixtureManifest(std::move(realmlist));
    m.files = list;
    realm_.setManifest(signedDocument(m));
  }
  Result<std::string> call(std::string_view op, const std::string& argsJson) { return rig_.ops().call(op, argsJson); }
  void createProfile() {
    auto r = call("CreateProfile", "[\"r1\"," + json::encode(base_.root()) + "]");
    ASSERT_TRUE(r) << r.error().message();
    rig_.shell().recorded().clear();
  }
  Result<std::string> sync(bool full) {
    return call("SyncServer", std::string("[\"r1\",") + (full ? "true" : "false") + "]");
  }
  std::string profileRoot() const { return rig_.dataHome() + "/Taldrove/profiles/r1"; }

  // The events of the sync, one line each: name and the payload's telling fields.
  std::vector<std::string> story() const {
    std::vector<std::string> out;
    for (const auto& e : rig_.shell().recorded().all()) {
      if (e.name == events::kDownloadProgress || e.name == events::kSyncProgress || e.name == kRealmStateEvent)
        continue;
      auto p = json::parse(e.payload).value();
      std::string line = e.name + " ";
      if (e.name == events::kStatusMessage) {
        line += p.text();
      } else {
        line += p.member("file")->text();
        if (e.name == events::kDownloadStart)
          line += " " + p.member("index")->text() + "/" + p.member("ofTotal")->text();
      }
      out.push_back(line);
    }
    // Files are fetched several at once: within each stretch of download
    // events they are put in file order, each file's start before its done.
    auto rank = [](const std::string& l) {
      auto sp = l.find(' ');
      std::string name = l.substr(0, sp), file = l.substr(sp + 1, l.find(' ', sp + 1) - sp - 1);
      return std::make_pair(file, name == "download:start" ? 0 : name == "download:done" ? 1 : 2);
    };
    auto isDownload = [](const std::string& l) { return l.starts_with("download:"); };
    for (auto it = out.begin(); it != out.end();) {
      auto end = std::find_if_not(it, out.end(), isDownload);
      std::stable_sort(it, end, [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
      it = end == out.end() ? end : end + 1;
    }
    return out;
  }
};

TEST_F(SyncServer, NeedsAKnownRealmWithAProfile) {
  int before = realm_.server.totalRequests();
  auto unknown = sync(false);
  auto r = call("SyncServer", R"(["nope", false])");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown server \"nope\"");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "create profile before syncing");
  EXPECT_EQ(realm_.server.totalRequests(), before);
  EXPECT_TRUE(rig_.shell().recorded().all().empty());
}

TEST_F(SyncServer, RequiredFilesOnly) {
  createProfile();
  auto r = sync(false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(story(), (std::vector<std::string>{
                         "status:message Syncing Realm One \u2014 5 files",
                         "download:start Data/f1.MPQ 1/2",
                         "download:done Data/f1.MPQ",
                         "download:start Data/f4.MPQ 2/2",
                         "download:done Data/f4.MPQ",
                         "status:message Sync complete",
                     }));
  // The run's report ends at the total of the two required files.
  auto progress = rig_.shell().recorded().named(events::kSyncProgress);
  ASSERT_GE(progress.size(), 2u);
  auto last = json::parse(progress.back().payload).value();
  EXPECT_EQ(last.member("serverId")->text(), "r1");
  EXPECT_EQ(last.member("doneBytes")->text(), "2005");
  EXPECT_EQ(last.member("totalBytes")->text(), "2005");
  EXPECT_EQ(last.member("fileIndex")->text(), "2");
  EXPECT_EQ(last.member("fileCount")->text(), "2");
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/f4.MPQ"), testkit::patterned(1004, 4));
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f2.MPQ"));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
  // The player's own realm list stays as it was.
  EXPECT_EQ(testkit::readFile(base_ / "Data/enUS/realmlist.wtf"), "set realmlist logon.example.com\r\n");
  auto st = rig_.app().stateStore()->get("r1");
  EXPECT_EQ(st.etag, "\"m1\"");
  auto m = manifest::testing::fixtureManifest("logon.r1.example");
  m.files = files_;
  EXPECT_EQ(st.manifestHash, *manifest::contentHash(m));
  EXPECT_GT(st.lastChecked, 1700000000);
}

TEST_F(SyncServer, FullSyncThenNothingLeftToFetch) {
  createProfile();
  ASSERT_TRUE(sync(true));
  std::vector<std::string> expected = {"status:message Syncing Realm One \u2014 5 files"};
  for (int i = 1; i <= 5; ++i) {
    std::string p = "Data/f" + std::to_string(i) + ".MPQ";
    expected.push_back("download:start " + p + " " + std::to_string(i) + "/5");
    expected.push_back("download:done " + p);
  }
  expected.push_back("status:message Sync complete");
  EXPECT_EQ(story(), expected);

  // Every file valid: one "download:done" each, and no file request at all.
  rig_.shell().recorded().clear();
  auto requests = realm_.fileRequests().size();
  ASSERT_TRUE(sync(true));
  expected = {"status:message Syncing Realm One \u2014 5 files"};
  for (int i = 1; i <= 5; ++i) expected.push_back("download:done Data/f" + std::to_string(i) + ".MPQ");
  expected.push_back("status:message Sync complete");
  EXPECT_EQ(story(), expected);
  EXPECT_EQ(realm_.fileRequests().size(), requests);

  // Each run's summary in the support log says whether it resumed or used a delta.
  std::string log = testkit::readFile(rig_.dataHome() + "/Taldrove/state/launcher.log");
  EXPECT_NE(log.find("; resumed no file, delta for no file\n"), std::string::npos) << log;
}

TEST_F(SyncServer, EmptySelectionStillWritesRealmlistAndState) {
  for (auto& f : files_) f.required = false;
  publish(files_);
  createProfile();
  ASSERT_TRUE(sync(false));
  EXPECT_EQ(story(), (std::vector<std::string>{"status:message Syncing Realm One \u2014 5 files",
                                               "status:message Sync complete"}));
  EXPECT_TRUE(realm_.fileRequests().empty());
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
  // The tag of the document published second, the one the sync used.
  EXPECT_EQ(rig_.app().stateStore()->get("r1").etag, "\"m2\"");
}

TEST_F(SyncServer, FailureStopsTheSyncAndKeepsTheState) {
  createProfile();
  manifest::ServerState old{"\"old\"", std::string(64, 'c'), 5, 0, "", ""};
  ASSERT_TRUE(rig_.app().stateStore()->set("r1", old));
  realm_.setFile("f3", testkit::patterned(1003, 3), 500);
  auto r = sync(true);
  ASSERT_FALSE(r);
  std::string message = "GET " + realm_.fileUrl("f3") + ": status 500";
  EXPECT_EQ(r.error().message(), message);
  // The files are fetched side by side: the one failure is the only error
  // told, and the files that were on their way stop with it.
  auto errors = rig_.shell().recorded().named(events::kDownloadError);
  ASSERT_EQ(errors.size(), 1u);
  auto err = json::parse(errors[0].payload).value();
  EXPECT_EQ(err.member("file")->text(), "Data/f3.MPQ");
  EXPECT_EQ(err.member("message")->text(), message);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f" + std::to_string(i) + ".MPQ")) << i;
  auto st = rig_.app().stateStore()->get("r1");
  EXPECT_EQ(st.etag, old.etag);
  EXPECT_EQ(st.manifestHash, old.manifestHash);
  EXPECT_EQ(st.lastChecked, old.lastChecked);
  // The realm list was not reached either.
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/enUS/realmlist.wtf"));
}

TEST_F(SyncServer, CancelStopsTheSyncAndRecordsNothing) {
  createProfile();
  manifest::ServerState old{"\"old\"", std::string(64, 'c'), 5, 0, "", ""};
  ASSERT_TRUE(rig_.app().stateStore()->set("r1", old));
  // With nothing running a cancel does nothing.
  auto idle = call("CancelSync", R"(["r1"])");
  ASSERT_TRUE(idle) << idle.error().message();
  EXPECT_EQ(*idle, "null");

  realm_.setSlow("f3");
  auto running = std::async(std::launch::async, [&] { return sync(true); });
  ASSERT_TRUE(testkit::waitFor([&] { return !rig_.shell().recorded().named(events::kDownloadProgress).empty(); }));
  // Another realm's cancel leaves this sync alone.
  ASSERT_TRUE(call("CancelSync", R"(["r2"])"));
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  auto asked = std::chrono::steady_clock::now();
  auto cancel = call("CancelSync", R"(["r1"])");
  ASSERT_TRUE(cancel) << cancel.error().message();
  EXPECT_EQ(*cancel, "null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  auto r = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sync cancelled");
  EXPECT_TRUE(r.error().is(kErrCanceled));

  // The files before it wait in the staging folder; none is under its name;
  // no realm list, and the state is as it was.
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f2.MPQ"));
  EXPECT_TRUE(fs::exists(profileRoot() + "/.taldrove-staging/" + files_[1].sha256));
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f3.MPQ"));
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f4.MPQ"));
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/enUS/realmlist.wtf"));
  auto st = rig_.app().stateStore()->get("r1");
  EXPECT_EQ(st.etag, old.etag);
  EXPECT_EQ(st.lastChecked, old.lastChecked);
}

TEST_F(SyncServer, EmptyRealmlistFailsAfterTheFiles) {
  publish(files_, "");
  createProfile();
  auto before = rig_.app().stateStore()->get("r1");
  auto r = sync(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("write realmlist: ")) << r.error().message();
  EXPECT_TRUE(r.error().is(install::kErrEmptyRealmlist));
  EXPECT_TRUE(fs::exists(profileRoot() + "/Data/f4.MPQ"));
  EXPECT_EQ(story().back(), "download:done Data/f4.MPQ");
  EXPECT_EQ(rig_.app().stateStore()->get("r1").manifestHash, before.manifestHash);
  EXPECT_EQ(rig_.app().stateStore()->get("r1").lastChecked, before.lastChecked);
}

// The manifest the start-up check read is asked after with its entity tag:
// a 304 then means "unchanged", and the sync goes on with the manifest kept
// (a 304 to a request without a tag stays an error: tests/manifest).
TEST_F(SyncServer, NotModifiedAfterTheTagUsesTheKeptManifest) {
  createProfile();
  realm_.setManifest("", 304);
  auto r = sync(false);
  ASSERT_TRUE(r) << r.error().message();
  const auto log = realm_.server.log();
  auto asked = std::find_if(log.begin(), log.end(), [](const RawRequest& q) {
    return q.target == "/manifest.json" && !q.header("if-none-match").empty();
  });
  ASSERT_NE(asked, log.end());
  EXPECT_EQ(asked->header("if-none-match"), "\"m1\"");
  EXPECT_TRUE(fs::exists(profileRoot() + "/Data/f4.MPQ"));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
}

// One key signs all of an operator's realms: a manifest naming another
// configured realm is refused; one naming no realm, or one this build does
// not know, is taken.
TEST_F(SyncServer, AManifestOfAnotherConfiguredRealmIsRefused) {
  createProfile();
  auto before = rig_.app().stateStore()->get("r1");
  auto m = manifest::testing::fixtureManifest();
  m.files = files_;
  m.serverId = "r2";
  realm_.setManifest(signedDocument(m));
  auto r = sync(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "verify manifest: it is the manifest of realm \"r2\", not of \"r1\"");
  EXPECT_TRUE(story().empty());
  EXPECT_TRUE(realm_.fileRequests().empty());
  EXPECT_EQ(rig_.app().stateStore()->get("r1").manifestHash, before.manifestHash);
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/enUS/realmlist.wtf"));

  for (const char* id : {"", "not-configured"}) {
    m.serverId = id;
    realm_.setManifest(signedDocument(m));
    auto ok = sync(false);
    EXPECT_TRUE(ok) << id << ": " << ok.error().message();
  }
}

TEST_F(SyncServer, PatchesAHardLinkedBaseFileWithoutChangingTheBase) {
  createProfile();
  std::string rel = "Data/patch-3.MPQ";
  ASSERT_EQ(fs::hard_link_count(profileRoot() + "/" + rel), 2u);  // linked into the base installation
  std::string body = testkit::patterned(2000, 9);
  realm_.setFile("patch3", body);
  publish({{rel, realm_.fileUrl("patch3"), 2000, testkit::sha256Hex(body), true, ""}});
  ASSERT_TRUE(sync(false));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/" + rel), body);
  EXPECT_EQ(testkit::readFile(base_ / rel), testkit::fakeContent(rel));
}

// The index of verified files: a sync reads a file again only when its stat
// changed, and VerifyServer reads every file whatever the index says.
class QuickCheck : public SyncServer {
 protected:
  std::string dest(int i) const { return profileRoot() + "/Data/f" + std::to_string(i) + ".MPQ"; }
  std::string indexFile() const {
    return rig_.app().stateRoot() + "/" + downloader::VerifiedIndex::fileName(profileRoot()).value();
  }
  // When each file of the saved index was checked (the last of its entry's
  // values): it moves only when a file was read.
  std::map<std::string, std::string> checkedTimes() const {
    std::map<std::string, std::string> out;
    auto doc = json::parse(testkit::readFile(indexFile()));
    if (!doc) return out;
    for (const auto& [path, e] : doc->member("files")->members()) out[path] = e.items().back().text();
    return out;
  }
  // Bit rot: the bytes change and the stat does not. Simulated by recording
  // the damaged file as verified.
  void rotUnseen(int i) {
    testkit::writeFile(dest(i), testkit::patterned(1000 + i, 99));
    auto idx = downloader::VerifiedIndex::open(rig_.app().stateRoot(), profileRoot());
    auto fi = platform::fileInfo(dest(i)).value();
    idx.record("Data/f" + std::to_string(i) + ".MPQ", dest(i), files_[static_cast<size_t>(i - 1)].sha256, fi,
               fi.ctimeNs + 10'000'000'000);
    ASSERT_TRUE(idx.save());
  }
};

// Once the index vouches for the files, a sync where nothing changed makes
// one request: the manifest's, asked after with the entity tag this run
// already has, and answered 304. The manifest is not downloaded again.
TEST_F(QuickCheck, ANoChangeSyncMakesOneRequest) {
  createProfile();
  ASSERT_TRUE(sync(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(sync(false));
  const auto before = realm_.server.log().size();
  ASSERT_TRUE(sync(false));
  auto log = realm_.server.log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().target, "/manifest.json");
  EXPECT_EQ(log.back().header("if-none-match"), "\"m1\"");
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
}

TEST_F(QuickCheck, UnchangedFilesAreNotReadAgainAndChangedOnesAre) {
  createProfile();
  ASSERT_TRUE(sync(false));
  ASSERT_EQ(checkedTimes().size(), 2u);
  // Files written moments ago are read once more (their times may share the
  // clock tick of the check); from then on the index vouches for them.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(sync(false));
  auto settled = checkedTimes();
  auto requests = realm_.fileRequests().size();
  rig_.shell().recorded().clear();
  ASSERT_TRUE(sync(false));
  EXPECT_EQ(checkedTimes(), settled);
  EXPECT_EQ(story(),
            (std::vector<std::string>{"status:message Syncing Realm One \u2014 5 files", "download:done Data/f1.MPQ",
                                      "download:done Data/f4.MPQ", "status:message Sync complete"}));
  EXPECT_EQ(realm_.fileRequests().size(), requests);

  // Touched but whole: read again, nothing fetched.
  fs::last_write_time(dest(1), fs::last_write_time(dest(1)) - std::chrono::hours(1));
  ASSERT_TRUE(sync(false));
  EXPECT_NE(checkedTimes()["Data/f1.MPQ"], settled["Data/f1.MPQ"]);
  EXPECT_EQ(checkedTimes()["Data/f4.MPQ"], settled["Data/f4.MPQ"]);
  EXPECT_EQ(realm_.fileRequests().size(), requests);

  // Damaged in place: the stat shows it, and the sync repairs it.
  testkit::writeFile(dest(4), testkit::patterned(1004, 50));
  rig_.shell().recorded().clear();
  ASSERT_TRUE(sync(false));
  EXPECT_EQ(story()[2], "download:start Data/f4.MPQ 2/2");
  EXPECT_EQ(testkit::readFile(dest(4)), testkit::patterned(1004, 4));
}

TEST_F(QuickCheck, VerifyServerRepairsWhatTheIndexCannotSee) {
  createProfile();
  ASSERT_TRUE(sync(false));
  // An optional pack the player has is verified too; one never chosen is not fetched.
  testkit::writeFile(dest(2), "stale optional pack");
  rotUnseen(4);
  ASSERT_TRUE(sync(false));
  EXPECT_NE(testkit::readFile(dest(4)), testkit::patterned(1004, 4)) << "the quick check trusted the index";

  rig_.shell().recorded().clear();
  auto r = call("VerifyServer", R"(["r1"])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "\"Verified 3 files, repaired 2\"");
  EXPECT_EQ(testkit::readFile(dest(4)), testkit::patterned(1004, 4));
  EXPECT_EQ(testkit::readFile(dest(2)), testkit::patterned(1002, 2));
  EXPECT_FALSE(fs::exists(dest(3)));
  EXPECT_EQ(story(), (std::vector<std::string>{
                         "status:message Verifying Realm One \u2014 5 files",
                         "download:done Data/f1.MPQ",
                         "download:start Data/f2.MPQ 2/3",
                         "download:done Data/f2.MPQ",
                         "download:start Data/f4.MPQ 3/3",
                         "download:done Data/f4.MPQ",
                         "status:message Verified 3 files, repaired 2",
                     }));
  EXPECT_EQ(rig_.app().stateStore()->get("r1").etag, "\"m1\"");

  // Nothing left to repair.
  r = call("VerifyServer", R"(["r1"])");
  EXPECT_EQ(*r, "\"Verified 3 files, repaired 0\"");
  auto unknown = call("VerifyServer", R"(["nope"])");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown server \"nope\"");
}

// The real peer: nginx serves a 64 MiB file, fetched in eight ranges.
TEST_F(SyncServer, LargeFileByRangesFromNginx) {
  if (!testkit::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
  testkit::TempDir www;
  std::string body = testkit::patterned(64u << 20, 7);
  testkit::writeFile(www / "big.MPQ", body);
  testkit::Nginx nginx(www.path());
  nginx.start();
  auto m = manifest::testing::fixtureManifest("logon.r1.example");
  m.files = {{"Data/patch-4.MPQ", nginx.url("/big.MPQ"), static_cast<int64_t>(body.size()), testkit::sha256Hex(body),
              true, ""}};
  testkit::writeFile(www / "manifest.json", signedDocument(m));
  // Point the realm at nginx by serving its manifest from there.
  configDoc_.replace(configDoc_.find(realm_.server.url("/manifest.json")), realm_.server.url("/manifest.json").size(),
                     nginx.url("/manifest.json"));
  ASSERT_TRUE(rig_.restart(configDoc_));
  rig_.app().waitUpdateCheck();
  createProfile();

  auto r = sync(false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(testkit::readFile(profileRoot() + "/Data/patch-4.MPQ") == body);
  std::string log = nginx.accessLog();
  size_t ranges = 0;
  for (size_t at = 0; (at = log.find("GET /big.MPQ HTTP/1.1 206", at)) != std::string::npos; ++at) ++ranges;
  EXPECT_EQ(ranges, 8u) << log;
  EXPECT_FALSE(rig_.app().stateStore()->get("r1").etag.empty());
}

// What the launcher tells of a realm must be the truth of its files: a
// realm counts as installed only once a sync brought every file of a signed
// manifest into place, and only then does Play start anything.
class RealmTruth : public SyncServer {
 protected:
  json::Value state(const std::string& id = "r1") {
    auto r = call("GetRealmState", "[\"" + id + "\"]");
    EXPECT_TRUE(r) << r.error().message();
    return json::parse(r ? *r : "null").value();
  }
  std::string stateName() { return state().member("state")->text(); }
  std::string hashOf(const std::vector<manifest::File>& list) {
    auto m = manifest::testing::fixtureManifest("logon.r1.example");
    m.files = list;
    return *manifest::contentHash(m);
  }
  // Version 2 of the files named: new bodies, same sizes.
  std::vector<manifest::File> second(std::initializer_list<int> changed) {
    auto list = files_;
    for (int i : changed) {
      std::string name = "g" + std::to_string(i);
      std::string body = testkit::patterned(1000 + i, 100 + i);
      realm_.setFile(name, body);
      list[i - 1].url = realm_.fileUrl(name);
      list[i - 1].sha256 = testkit::sha256Hex(body);
    }
    return list;
  }
  void restart() {
    ASSERT_TRUE(rig_.restart(configDoc_));
    rig_.app().waitUpdateCheck();
  }
  // Starts a sync that stalls on the slow file `name` and cancels it there.
  void cancelPartWay(const std::string& name) {
    realm_.setSlow(name);
    auto running = std::async(std::launch::async, [&] { return sync(true); });
    ASSERT_TRUE(testkit::waitFor([&] { return !rig_.shell().recorded().named(events::kDownloadProgress).empty(); }));
    ASSERT_TRUE(call("CancelSync", R"(["r1"])"));
    ASSERT_FALSE(running.get());
  }
};

TEST_F(RealmTruth, AFirstInstallCountsOnlyOnceEveryFileIsInPlace) {
  EXPECT_EQ(stateName(), "none");
  createProfile();
  EXPECT_EQ(stateName(), "incomplete");
  cancelPartWay("f4");
  // Nothing of the cancelled install is in place; what was fetched waits.
  EXPECT_FALSE(fs::exists(profileRoot() + "/Data/f1.MPQ"));
  EXPECT_TRUE(fs::exists(profileRoot() + "/.taldrove-staging/" + files_[0].sha256));

  restart();
  auto st = state();
  EXPECT_EQ(st.member("state")->text(), "incomplete");
  EXPECT_EQ(st.member("installedHash")->text(), "");
  EXPECT_EQ(st.member("latestHash")->text(), hashOf(files_));
  EXPECT_EQ(rig_.shell().recorded().named(events::kUpdateAvailable).size(), 1u);
  auto play = call("Play", R"(["r1"])");
  ASSERT_FALSE(play);
  EXPECT_TRUE(play.error().is(kNeedsRepair)) << play.error().message();

  // The next attempt fetches only what was not staged yet.
  const size_t asked = realm_.fileRequests().size();
  ASSERT_TRUE(sync(true));
  auto requests = realm_.fileRequests();
  for (size_t i = asked; i < requests.size(); ++i) EXPECT_EQ(requests[i].find("f1"), std::string::npos) << requests[i];
  st = state();
  EXPECT_EQ(st.member("state")->text(), "ready");
  EXPECT_EQ(st.member("installedHash")->text(), hashOf(files_));
  EXPECT_TRUE(st.member("lastError")->isNull());
  EXPECT_FALSE(fs::exists(profileRoot() + "/.taldrove-staging"));
}

TEST_F(RealmTruth, AFailedUpdateLeavesTheOldVersionWholeAndReady) {
  createProfile();
  ASSERT_TRUE(sync(true));
  const std::string v1 = hashOf(files_);
  auto v2 = second({1, 4});
  realm_.setFile("g4", testkit::patterned(1004, 104), 500);
  publish(v2);
  auto r = sync(true);
  ASSERT_FALSE(r);
  // f1 was fetched, but the old f1 is still the one in place.
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/f1.MPQ"), testkit::patterned(1001, 1));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/f4.MPQ"), testkit::patterned(1004, 4));
  auto st = state();
  EXPECT_EQ(st.member("state")->text(), "update-available");
  EXPECT_EQ(st.member("installedHash")->text(), v1);
  EXPECT_EQ(st.member("latestHash")->text(), hashOf(v2));
  EXPECT_EQ(st.member("lastError")->member("text")->text(), r.error().message());
  EXPECT_EQ(st.member("lastError")->member("kind")->text(), kindName(kindOf(r.error())));

  realm_.setFile("g4", testkit::patterned(1004, 104));
  const size_t asked = realm_.fileRequests().size();
  ASSERT_TRUE(sync(true));
  auto requests = realm_.fileRequests();
  // g4 once more (and g1 if the failure stopped it on its way), no HEAD.
  std::vector<std::string> again(requests.begin() + static_cast<long>(asked), requests.end());
  std::sort(again.begin(), again.end());
  EXPECT_TRUE(again == std::vector<std::string>{"GET /files/g4"} ||
              again == (std::vector<std::string>{"GET /files/g1", "GET /files/g4"}))
      << testing::PrintToString(again);
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/f1.MPQ"), testkit::patterned(1001, 101));
  st = state();
  EXPECT_EQ(st.member("state")->text(), "ready");
  EXPECT_EQ(st.member("installedHash")->text(), hashOf(v2));
}

TEST_F(RealmTruth, TheUpdateAnnouncementSurvivesAnInterruptedSync) {
  createProfile();
  ASSERT_TRUE(sync(true));
  publish(second({2}));
  restart();
  EXPECT_EQ(rig_.shell().recorded().named(events::kUpdateAvailable).size(), 1u);
  EXPECT_EQ(stateName(), "update-available");
  rig_.shell().recorded().clear();
  cancelPartWay("g2");
  EXPECT_EQ(stateName(), "update-available");
  restart();
  EXPECT_EQ(rig_.shell().recorded().named(events::kUpdateAvailable).size(), 1u);
  EXPECT_EQ(stateName(), "update-available");
}

TEST_F(RealmTruth, PlayRefusesMissingOrChangedRealmFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> harm;
    int count;
  };
  const std::vector<Case> cases = {
      {"profile folder deleted", [](const std::string& root) { fs::remove_all(root); }, 2},
      {"profile folder moved", [](const std::string& root) { fs::rename(root, root + "-moved"); }, 2},
      {"realm file deleted", [](const std::string& root) { fs::remove(root + "/Data/f4.MPQ"); }, 1},
      {"realm file replaced, same size",
       [](const std::string& root) {
         fs::remove(root + "/Data/f1.MPQ");
         testkit::writeFile(root + "/Data/f1.MPQ", testkit::patterned(1001, 77));
       },
       1},
  };
  createProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sync(false));
    ASSERT_EQ(stateName(), "ready");
    c.harm(profileRoot());
    auto play = call("Play", R"(["r1"])");
    ASSERT_FALSE(play);
    EXPECT_TRUE(play.error().is(kNeedsRepair));
    EXPECT_EQ(play.error().message(),
              std::to_string(c.count) + " files of Realm One are missing or changed: press Check Update to repair");
    auto st = state();
    EXPECT_EQ(st.member("state")->text(), "incomplete");
    EXPECT_EQ(st.member("lastError")->member("kind")->text(), "needs-repair");
    // Nothing was rebuilt in place of a profile that went away.
    if (c.count == 2) {
      EXPECT_FALSE(fs::exists(profileRoot()));
    }
    fs::remove_all(profileRoot() + "-moved");
  }
  // Check Update repairs it, base files included.
  ASSERT_TRUE(sync(false));
  EXPECT_EQ(stateName(), "ready");
  EXPECT_TRUE(fs::exists(profileRoot() + "/Wow.exe"));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
}

TEST_F(RealmTruth, ASecondRunOfARunningRealmIsBusy) {
  createProfile();
  realm_.setSlow("f4");
  auto running = std::async(std::launch::async, [&] { return sync(true); });
  ASSERT_TRUE(testkit::waitFor([&] { return stateName() == "syncing"; }));
  for (std::string op : {"SyncServer", "VerifyServer", "Play"}) {
    auto started = std::chrono::steady_clock::now();
    auto r = call(op, op == "SyncServer" ? R"(["r1", false])" : R"(["r1"])");
    ASSERT_FALSE(r) << op;
    EXPECT_TRUE(r.error().is(kBusy)) << op << ": " << r.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << op;
  }
  ASSERT_TRUE(call("CancelSync", R"(["r1"])"));
  ASSERT_FALSE(running.get());
  EXPECT_EQ(stateName(), "incomplete");
}

// Another launcher process on the same data folder holds the realm: this
// one neither syncs nor plays it until that one lets go.
TEST_F(RealmTruth, AnotherProcessHoldingTheRealmMakesItBusy) {
  createProfile();
  std::string lock = rig_.app().stateRoot() + "/realms/r1.lock";
  auto w = testkit::startWorker({"hold-lock", lock}, true);
  ASSERT_GT(w.pid, 0);
  testkit::awaitReady(w);
  auto r = sync(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kBusy)) << r.error().message();
  EXPECT_TRUE(realm_.fileRequests().empty());
  kill(w.pid, SIGKILL);
  int status = 0;
  waitpid(w.pid, &status, 0);
  auto again = sync(false);
  EXPECT_TRUE(again) << again.error().message();
}

TEST_F(RealmTruth, StatesAreSentAsTheyChangeAndReplayedOnConnect) {
  createProfile();
  rig_.shell().recorded().clear();
  ASSERT_TRUE(sync(false));
  // Each change of a field is sent: the run, the installed hash recorded
  // while it ends, then the settled state.
  std::vector<std::string> seen;
  for (const auto& e : rig_.shell().recorded().named(kRealmStateEvent)) {
    auto p = json::parse(e.payload).value();
    seen.push_back(p.member("state")->text() + " " + (p.member("installedHash")->text().empty() ? "-" : "v1"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"syncing -", "syncing v1", "ready v1"}));
  auto all = rig_.app().realmStates();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].state, "ready");
  EXPECT_EQ(all[1].serverId, "r2");
  EXPECT_EQ(all[1].state, "none");
}

// ChangeInstallation points the realm at another installation: the base
// files come from the new one, the realm's own files and the player's
// add-ons and settings stay, and the old installation is left as it was.
TEST_F(RealmTruth, ChangeInstallationKeepsTheRealmAndLeavesTheOldInstallation) {
  createProfile();
  ASSERT_TRUE(sync(false));
  testkit::writeFile(profileRoot() + "/WTF/Config.wtf", "SET gxWindow \"1\"\n");
  testkit::writeFile(profileRoot() + "/Interface/AddOns/Bag/Bag.toc", "## Title: Bag\n");
  testkit::FakeInstall moved;
  std::map<std::string, std::string> oldBytes;
  for (const auto& rel : base_.files()) oldBytes[rel] = testkit::readFile(base_ / rel);

  auto r = call("ChangeInstallation", "[\"r1\"," + json::encode(moved.root()) + "]");
  ASSERT_TRUE(r) << r.error().message();
  auto dto = json::parse(*r).value();
  EXPECT_EQ(dto.member("root")->text(), profileRoot());
  EXPECT_EQ(json::parse(*call("GetProfile", R"(["r1"])")).value().member("exists")->asBool(), true);
  EXPECT_EQ(fs::hard_link_count(profileRoot() + "/Wow.exe"), 2u);
  EXPECT_TRUE(fs::equivalent(profileRoot() + "/Wow.exe", moved / "Wow.exe"));
  for (const auto& [rel, bytes] : oldBytes) {
    EXPECT_EQ(testkit::readFile(base_ / rel), bytes) << rel;
    if (rel != "Data/enUS/realmlist.wtf") {
      EXPECT_EQ(fs::hard_link_count(base_ / rel), 1u) << rel;
    }
  }
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/f4.MPQ"), testkit::patterned(1004, 4));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/WTF/Config.wtf"), "SET gxWindow \"1\"\n");
  EXPECT_TRUE(fs::exists(profileRoot() + "/Interface/AddOns/Bag/Bag.toc"));
  EXPECT_EQ(testkit::readFile(profileRoot() + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
  EXPECT_EQ(stateName(), "ready");

  auto bad = call("ChangeInstallation", R"(["r1", "/no/such/folder"])");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(fs::equivalent(profileRoot() + "/Wow.exe", moved / "Wow.exe"));
}

}  // namespace
}  // namespace taldrove::app
