// The player's own installation is never written: a profile shares its files
// by hard links, so every write the launcher makes into a profile must replace
// names, never bytes. This runs the whole road a player takes and compares
// every base file's identity afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "app/app.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/write.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/make_zip.h"
#include "support/manifest_fixture.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace taldrove::app {
namespace {

namespace fs = std::filesystem;
using testkit::makeZip;
using testkit::RawConn;
using testkit::RawRequest;

struct FileIdentity {
  std::string bytes;
  off_t size = 0;
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Every entry below `root` (files and folders) with what identifies it.
std::map<std::string, FileIdentity> snapshot(const std::string& root) {
  std::map<std::string, FileIdentity> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st = {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    FileIdentity id;
    id.size = st.st_size;
    id.inode = st.st_ino;
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) id.bytes = testkit::readFile(e.path());
    out[fs::relative(e.path(), root).string()] = id;
  }
  return out;
}

// Serves whatever bytes a test puts at a path.
class Host {
 public:
  void put(const std::string& path, std::string body) {
    std::lock_guard g(mu_);
    bodies_[path] = std::move(body);
  }
  std::string url(const std::string& path) const { return server.url(path); }

 private:
  void handle(const RawRequest& r, RawConn& c) {
    std::lock_guard g(mu_);
    auto it = bodies_.find(r.target);
    if (it == bodies_.end()) {
      c.send(testkit::replyHead(404, {"Content-Length: 0"}));
      return;
    }
    c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(it->second.size()), "Accept-Ranges: bytes"}));
    if (r.method != "HEAD") c.send(it->second);
  }
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;

 public:
  // Last, so its connection threads end before the members they read go.
  testkit::FaultServer server{[this](const RawRequest& r, RawConn& c) { handle(r, c); }};
};

TEST(InstallationUntouched, WholeRoadFromProfileToPlay) {
  testkit::TempDir bin;
  testkit::FakeInstall base;
  // The player's own add-on and realm list, which the profile links to as well.
  fs::create_directories(base / "Interface/AddOns/Mine");
  testkit::writeFile(base / "Interface/AddOns/Mine/Mine.toc", "## Title: Mine\n");
  Host host;
  // After the host, so the App ends before the server it talks to.
  testkit::LauncherRig rig;

  // Patch files replacing base files (one of them the realm list's own
  // folder's MPQ), one new file; the realm list comes from the manifest.
  auto m = manifest::testing::fixtureManifest("logon.r1.example");
  m.files.clear();
  int i = 0;
  for (std::string rel : {"Wow.exe", "Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "Data/patch-T.MPQ"}) {
    std::string body = testkit::patterned(3000 + i, i + 1);
    host.put("/files/" + std::to_string(i), body);
    m.files.push_back(
        {rel, host.url("/files/" + std::to_string(i)), int64_t(body.size()), testkit::sha256Hex(body), true, ""});
    ++i;
  }
  host.put("/manifest.json", manifest::testing::signedDocument(m));
  std::string zip = rig.home() / "addon.zip";
  makeZip(zip, {testkit::file("Foo/Foo.toc", "## Title: Foo\n"), testkit::file("Foo/Foo.lua", "print(1)\n")});
  host.put("/Foo.zip", testkit::readFile(zip));

  ASSERT_TRUE(
      rig.start("[branding]\nwindow_title = \"T\"\n[[servers]]\nid = \"r1\"\nname = \"Realm One\"\n"
                "manifest_url = \"" +
                host.url("/manifest.json") + "\"\n[security]\nmanifest_pubkey_hex = \"" +
                manifest::testing::fixturePubHex() + "\"\n[paths]\nprofiles_subdir = \"Taldrove/profiles\"\n"));
  rig.app().waitUpdateCheck();
  auto call = [&](std::string_view op, const std::string& args) { return rig.call(op, args); };

  auto before = snapshot(base.root());
  std::string game = rig.dataHome() + "/Taldrove/profiles/r1";
  ASSERT_NE(call("CreateProfile", "[\"r1\"," + json::encode(base.root()) + "]").rfind("error", 0), 0u);
  ASSERT_EQ(fs::hard_link_count(game + "/Data/common.MPQ"), 2u);
  ASSERT_EQ(call("SyncServer", R"(["r1",true])"), "null");
  EXPECT_EQ(testkit::readFile(game + "/Data/enUS/realmlist.wtf"), "set realmlist logon.r1.example\r\n");
  EXPECT_EQ(testkit::readFile(game + "/Wow.exe"), testkit::patterned(3000, 1));
  ASSERT_EQ(call("DownloadAndExtractAddon", "[\"r1\"," + json::encode(host.url("/Foo.zip")) + ",\"Foo\"]"), "null");
  ASSERT_EQ(call("ToggleAddon", R"(["r1",["Foo"],false])"), "null");
  ASSERT_EQ(call("ToggleAddon", R"(["r1",["Foo"],true])"), "null");

  // Play through a stand-in Wine that touches nothing.
  std::string wine = bin / "wine";
  std::ofstream(wine) << "#!/bin/sh\ntouch \"" << bin / "started"
                      << "\"\n";
  fs::permissions(wine, fs::perms::owner_all);
  testkit::ScopedEnv wineEnv("WINE", wine.c_str());
  ASSERT_EQ(call("Play", R"(["r1"])"), "null");
  ASSERT_TRUE(testkit::waitFor([&] { return fs::exists(bin / "started"); }));

  auto after = snapshot(base.root());
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [rel, id] : before) {
    auto it = after.find(rel);
    ASSERT_NE(it, after.end()) << rel << " is gone";
    EXPECT_TRUE(it->second == id) << rel << " changed";
  }
  // The patched names in the profile are files of their own now.
  EXPECT_EQ(fs::hard_link_count(game + "/Wow.exe"), 1u);
  EXPECT_EQ(fs::hard_link_count(base / "Wow.exe"), 1u);
}

}  // namespace
}  // namespace taldrove::app
