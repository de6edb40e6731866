/*
 * Runs add-on installs, listing, toggling and cancelling through the launcher's named operations,
 * against archives built on the spot and served from loopback. Two tests check the naming rules
 * directly; the others use AddonOps, where call() passes an operation and a JSON argument array
 * and gets back JSON text or a line starting with "error: ". A test that installs first calls
 * makeProfile(), because the add-on paths are built from the root_ it sets, then adds its routes
 * and starts the server. Results are judged by the answer, the recorded events and what is left on
 * disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/digest/sha256.h"
#include "core/downloader/part_file.h"
#include "core/downloader/resume.h"
#include "core/json/value.h"
#include "core/packages/addon_record.h"
#include "core/packages/addons.h"
#include "support/fake_install.h"
#include "support/fault_server.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/make_zip.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

// The folder is named after the .toc file, not after the archive's wrapping folder:
// Foo-main/Foo.toc gives /a/Foo. When the .toc files lie one folder deeper, the archive is a pack
// and its folders go straight into /a. The extension matches in any letter case, but a bare ".toc"
// has no name to give and does not count. "...toc" would give the name "..", and so /a/.., which
// is why it is passed over and Bar.toc decides.
TEST(AddonDestination, TocRule) {
  struct Case {
    std::vector<std::string> names;
    std::string dest;
  } cases[] = {
      {{"Foo-main/", "Foo-main/Foo.toc", "Foo-main/core.lua"}, "/a/Foo"},
      {{"Foo.toc", "core.lua"}, "/a/Foo"},
      {{"Pack-main/Foo/Foo.toc", "Pack-main/Bar/Bar.toc"}, "/a"},
      {{".toc", "core.lua"}, "/a"},
      {{"core.lua", "Foo.toc", "Foo_Options.toc"}, "/a/Foo"},
      {{"Foo.TOC"}, "/a/Foo"},
      {{"toc", "x.tocx"}, "/a"},
      {{"...toc", "Bar.toc"}, "/a/Bar"},  // never the folder above the add-on folder
  };
  for (const auto& c : cases) EXPECT_EQ(packages::addonDestination("/a", c.names), c.dest) << c.names[0];
}

// The prefix becomes part of a file name, so slashes and spaces are dropped while dots stay:
// "../../etc/pass wd" becomes "....etcpasswd", which can no longer climb out of a folder. Long
// names are cut to 40 characters.
TEST(AddonTempPrefix, KeepsOnlySafeCharacters) {
  EXPECT_EQ(packages::addonTempPrefix("Questie"), "taldrove_addon_Questie_");
  EXPECT_EQ(packages::addonTempPrefix("../../etc/pass wd"), "taldrove_addon_....etcpasswd_");
  EXPECT_EQ(packages::addonTempPrefix(std::string(100, 'x')), "taldrove_addon_" + std::string(40, 'x') + "_");
}

namespace {

// Everything below a folder: relative name -> content (folders as "/"), with
// the permission bits, so "unchanged" means byte for byte.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  // A folder that does not exist gives an empty map, the same as an empty folder.
  if (!fs::exists(root)) return out;
  // The iterator's order is unspecified; the map sorts by relative name, so two snapshots can be
  // compared directly. Hidden files are walked too, so leftovers with a leading dot count as a
  // difference.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // symlink_status gives the permissions of the entry itself and does not follow a link to its
    // target.
    auto perms = std::to_string(static_cast<unsigned>(e.symlink_status().permissions()));
    out[rel] = e.is_directory() ? "/ " + perms : readFile(e.path().string()) + " " + perms;
  }
  return out;
}

// The order of the members matters. home_, shell_ and launcher_ are references obtained from rig_,
// so rig_ has to be built before them, and tmpdir_ has to exist before tmpEnv_ takes its path.
// Destruction runs in reverse, so server_ goes before the rig.
class AddonOps : public ::testing::Test {
 protected:
  LauncherRig rig_;
  const TempDir& home_ = rig_.home();
  TempDir tmpdir_;
  ScopedEnv tmpEnv_{"TMPDIR", tmpdir_.path().c_str()};
  const std::shared_ptr<FakeShell>& shell_ = rig_.fakeShell();
  app::App& launcher_ = rig_.app();
  HttpServer server_;
  std::string root_;  // the realm's profile folder

  void SetUp() override { ASSERT_TRUE(rig_.start(app::embeddedConfig())); }

  // Sets root_, which is empty until then; without it addons() would name /Interface/AddOns at the
  // top of the file system. A failed ASSERT in here returns only from this helper, not from the
  // test that called it.
  void makeProfile() {
    FakeInstall wow;
    auto p = launcher_.profiles().create(Context(), "taldrove", wow.root(), "enUS");
    ASSERT_TRUE(p) << p.error().message();
    root_ = p->root;
  }
  std::string addons(std::string_view rel = "") const {
    // With no argument this is the add-on folder itself; addons("Foo/Foo.toc") is root_ +
    // "/Interface/AddOns/Foo/Foo.toc".
    return root_ + "/Interface/AddOns" + (rel.empty() ? "" : "/" + std::string(rel));
  }

  // Serves `zip` at /name.zip, with a Content-Length or chunked without one.
  void serveZip(const std::string& path, const std::vector<ZipEntry>& entries, bool withLength = true) {
    // Each call overwrites served.zip, but the handler keeps its own copy of the bytes, so routes
    // added earlier still serve their own archive.
    makeZip(home_ / "served.zip", entries);
    std::string bytes = readFile(home_ / "served.zip");
    server_.server().Get(path, [bytes, withLength](const httplib::Request&, httplib::Response& res) {
      if (withLength) {
        res.set_content(bytes, "application/zip");
        return;
      }
      // The provider is called again with the offset reached so far, and done() ends the body. An
      // archive of 2500 bytes goes out as 1000, 1000 and 500, and the call at offset 2500 finishes
      // it.
      res.set_chunked_content_provider("application/zip", [bytes](size_t offset, httplib::DataSink& sink) {
        if (offset < bytes.size())
          return sink.write(bytes.data() + offset, std::min<size_t>(1000, bytes.size() - offset));
        sink.done();
        return true;
      });
    });
  }

  // Takes finished bytes instead of entries, so a test can damage an archive after making it and
  // serve the result.
  void serveBytes(const std::string& path, std::string bytes) {
    server_.server().Get(path, [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "application/zip");
    });
  }

  std::string call(std::string_view op, std::string_view args) { return rig_.call(op, args); }
  std::string install(std::string_view url, std::string_view name) {
    // The address and the name are JSON-encoded, so quotes or backslashes in them cannot break the
    // argument array.
    return call("DownloadAndExtractAddon",
                "[\"taldrove\"," + json::encode(std::string(url)) + "," + json::encode(std::string(name)) + "]");
  }
  std::vector<std::string> statusLines() const { return rig_.statusLines(); }
  // "addon:transfer": the first report before any byte, the last at the
  // archive's size, both naming the realm and the add-on.
  void expectTransferReports(const std::string& name) const {
    auto reports = shell_->recorded().named("addon:transfer");
    // Two reports are the minimum, because the first and the last are checked for different values
    // and must not be the same one.
    ASSERT_GE(reports.size(), 2u);
    auto first = *json::parse(reports.front().payload);
    auto last = *json::parse(reports.back().payload);
    for (const auto* r : {&first, &last}) {
      EXPECT_EQ(r->member("serverId")->text(), "taldrove");
      EXPECT_EQ(r->member("addon")->text(), name);
      EXPECT_EQ(r->member("fileCount")->text(), "1");
    }
    EXPECT_EQ(first.member("doneBytes")->text(), "0");
    EXPECT_EQ(first.member("fileIndex")->text(), "0");
    // The expected size is that of served.zip as it is now, so this check fits only the archive
    // that serveZip wrote last.
    EXPECT_EQ(last.member("doneBytes")->text(), std::to_string(fs::file_size(home_ / "served.zip")));
    EXPECT_EQ(last.member("totalBytes")->text(), last.member("doneBytes")->text());
    EXPECT_EQ(last.member("fileIndex")->text(), "1");
  }
  bool tempFolderEmpty() const { return fs::is_empty(tmpdir_.path()); }
};

}  // namespace

// The archive's folder is Foo-main but the add-on lands in Foo, the name of its .toc, and the
// wrapping folder is gone from the installed paths.
TEST_F(AddonOps, InstallsASingleAddonIntoTheFolderOfItsToc) {
  makeProfile();
  serveZip("/foo.zip", {folder("Foo-main/"), file("Foo-main/Foo.toc", "toc"), file("Foo-main/core.lua", "lua")});
  server_.start();
  EXPECT_EQ(install(server_.url("/foo.zip"), "Foo"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "toc");
  EXPECT_EQ(readFile(addons("Foo/core.lua")), "lua");
  EXPECT_TRUE(tempFolderEmpty());
  // The whole list is compared, so a missing, repeated or reordered status line fails as well.
  EXPECT_EQ(statusLines(), (std::vector<std::string>{"Installing addon Foo...", "Installing Foo...",
                                                     "Installing: 100%...", "Foo installed successfully!"}));
  auto progress = shell_->recorded().named("addon:progress");
  ASSERT_FALSE(progress.empty());
  auto last = *json::parse(progress.back().payload);
  EXPECT_EQ(last.member("name")->text(), "Foo");
  EXPECT_EQ(last.member("downloaded")->text(), last.member("total")->text());
  EXPECT_EQ(last.member("pct")->text(), "100");

  expectTransferReports("Foo");
}

// A percentage needs a total, so a reply without Content-Length yields no "addon:progress" event
// at all, while "addon:transfer" still reports. The two .toc files one level down make this a
// pack, and each of its folders becomes an add-on.
TEST_F(AddonOps, PackOfAddonsAndNoContentLength) {
  makeProfile();
  serveZip("/pack.zip", {file("Pack-main/Foo/Foo.toc"), file("Pack-main/Bar/Bar.toc")}, false);
  server_.start();
  EXPECT_EQ(install(server_.url("/pack.zip"), "Pack"), "null");
  EXPECT_TRUE(fs::exists(addons("Foo/Foo.toc")));
  EXPECT_TRUE(fs::exists(addons("Bar/Bar.toc")));
  EXPECT_TRUE(shell_->recorded().named("addon:progress").empty());
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Bar","Foo"])");
  // Without a length the total is known at the end.
  expectTransferReports("Pack");
}

// A pack's loose top-level files are no add-on and stay out; the profile's
// add-on folder is used in whatever letter case it has.
TEST_F(AddonOps, PacksInstallOnlyFoldersIntoTheExistingAddOnFolder) {
  makeProfile();
  // The lower-case folder has to exist before the first install, which must find it and not create
  // Interface/AddOns next to it.
  fs::create_directories(root_ + "/interface/addons");
  // The two archives differ in shape: the first has everything under A-main, which is stripped,
  // while the second has its files and Baz at the top, where there is nothing to strip.
  serveZip("/a.zip", {file("A-main/README.md", "a"), file("A-main/Foo/Foo.toc"), file("A-main/Bar/Bar.toc")});
  serveZip("/b.zip", {file("README.md", "b"), file("LICENSE"), file("Baz/Baz.toc")});
  server_.start();
  EXPECT_EQ(install(server_.url("/a.zip"), "A"), "null");
  EXPECT_EQ(install(server_.url("/b.zip"), "B"), "null");
  std::vector<std::string> names;
  // The launcher's own hidden records of what each pack installed are not add-ons.
  for (const auto& e : fs::directory_iterator(root_ + "/interface/addons")) {
    if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Baz", "Foo"}));
  // This check relies on a file system that tells letter cases apart; otherwise the lower-case
  // folder would answer to this name too.
  EXPECT_FALSE(fs::exists(root_ + "/Interface"));
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Bar","Baz","Foo"])");
  // Toggling has to find the lower-case folder as well, not only installing.
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Baz"],false])"), "null");
  EXPECT_TRUE(fs::exists(root_ + "/interface/addons/Baz.disabled/Baz.toc"));
}

TEST_F(AddonOps, FailuresRemoveTheTemporaryArchive) {
  makeProfile();
  server_.server().Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server_.server().Get("/text.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not a zip at all, only text", "application/zip");
  });
  // ok.toc makes the destination AddOns/ok, and from there three steps up lead through AddOns and
  // Interface to root_. The refused path is therefore root_ + "/escape.txt", outside the add-on
  // folder but still inside the profile, where the test can look for it.
  serveZip("/evil.zip", {file("ok.toc"), file("../../../escape.txt")});
  server_.start();

  EXPECT_EQ(install(server_.url("/missing.zip"), "M"), "error: server returned status: 404");
  // The install in the failure message is evaluated only when the check fails, so a passing run
  // downloads the file once.
  EXPECT_TRUE(install(server_.url("/text.zip"), "T").starts_with("error: read zip: "))
      << install(server_.url("/text.zip"), "T");
  EXPECT_EQ(install(server_.url("/evil.zip"), "E"),
            "error: extract addon: " + root_ + "/escape.txt: illegal file path");
  EXPECT_TRUE(tempFolderEmpty());
  EXPECT_FALSE(fs::exists(root_ + "/escape.txt"));
  // Nothing is expected to listen on port 1, so the connection itself fails and there is no HTTP
  // status to report.
  EXPECT_TRUE(install("http://127.0.0.1:1/x.zip", "U").starts_with("error: connect to download server: "));
}

// The page names the archive's address: only http and https, refused before
// any folder is made or any status is sent.
TEST_F(AddonOps, OnlyWebAddressesAreFetched) {
  makeProfile();
  // The archive is real and installable, so a file address that got through would end in a
  // successful install and not in some other error. The bare path in the list covers an address
  // with no scheme.
  std::string secret = home_ / "secret.zip";
  makeZip(secret, {file("S/S.toc", "toc")});
  for (const std::string& url : std::vector<std::string>{"file://" + secret, "ftp://127.0.0.1/a.zip",
                                                         "gopher://127.0.0.1/a", secret, "dict://x/"}) {
    std::string r = install(url, "S");
    EXPECT_TRUE(r.starts_with("error: addon address: ")) << url << ": " << r;
  }
  // makeProfile() leaves the add-on folder unmade, so its absence shows that the refusal came
  // before any preparation.
  EXPECT_FALSE(fs::exists(addons()));
  EXPECT_TRUE(statusLines().empty());
}

TEST_F(AddonOps, TwoInstallsOfOneAddonAtOnceBothSucceed) {
  makeProfile();
  makeZip(home_ / "served.zip", {file("Foo/Foo.toc", "toc"), file("Foo/big.lua", std::string(256 * 1024, 'x'))});
  std::string bytes = readFile(home_ / "served.zip");
  // Neither reply starts before both requests have arrived, so the two
  // downloads overlap.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server_.server().Get("/foo.zip", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // The wait is bounded, so a second request that does not come delays the reply by 5 seconds
      // and then fails the count below, where an open wait would hang the test.
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
    }
    res.set_chunked_content_provider("application/zip", [bytes](size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size()) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return sink.write(bytes.data() + offset, std::min<size_t>(16 * 1024, bytes.size() - offset));
    });
  });
  server_.start();
  auto a = std::async(std::launch::async, [&] { return install(server_.url("/foo.zip"), "Foo"); });
  auto b = std::async(std::launch::async, [&] { return install(server_.url("/foo.zip"), "Foo"); });
  EXPECT_EQ(a.get(), "null");
  EXPECT_EQ(b.get(), "null");
  // Exactly 2 means that each install made one request of its own: neither shared the other's
  // download nor asked twice. Both installs have returned, so the handlers are past the counter
  // and the mutex is not needed.
  EXPECT_EQ(arrived, 2);
  // Both archives are the same, so whichever install swaps its folder in last, the content must be
  // whole.
  EXPECT_EQ(readFile(addons("Foo/big.lua")), std::string(256 * 1024, 'x'));
  EXPECT_TRUE(tempFolderEmpty());
}

// A cancelled install stops its download, keeps the installed version as it
// was and leaves no temporary archive.
TEST_F(AddonOps, CancelKeepsThePreviousVersion) {
  makeProfile();
  serveZip("/v1.zip", {file("Foo/Foo.toc", "v1")});
  std::string noise(64 * 1024, '\0');  // does not compress, so the download takes a while
  uint32_t x = 7;
  // A fixed seed gives the same bytes on each run. The 32-bit product wraps by design, and the top
  // byte is taken because the low bits of such a generator repeat after short periods, which would
  // compress.
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  makeZip(home_ / "v2.zip", {file("Foo/Foo.toc", "v2"), file("Foo/big.lua", noise)});
  std::string v2 = readFile(home_ / "v2.zip");
  server_.server().Get("/v2.zip", [v2](const httplib::Request&, httplib::Response& res) {
    // The pace sets the length of the download: 64 KiB of noise in pieces of 256 bytes is at least
    // 256 pieces, and at 50 ms each that is over 12 seconds. An install that returns within 2
    // seconds of the cancel was therefore cut short.
    res.set_content_provider(v2.size(), "application/zip", [v2](size_t offset, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write(v2.data() + offset, std::min<size_t>(256, v2.size() - offset));
    });
  });
  server_.start();
  ASSERT_EQ(install(server_.url("/v1.zip"), "Foo"), "null");
  EXPECT_EQ(call("CancelAddon", R"(["Foo"])"), "null");  // nothing running
  // The first install recorded progress too; left in place, those events would satisfy the wait
  // below before the second download has begun.
  shell_->recorded().clear();

  auto running = std::async(std::launch::async, [&] { return install(server_.url("/v2.zip"), "Foo"); });
  // A cancel with nothing running does nothing, so the test waits for a sign of the running
  // download before it cancels; an earlier cancel could be lost.
  ASSERT_TRUE(waitFor([&] { return !shell_->recorded().named("addon:progress").empty(); }));
  EXPECT_EQ(call("CancelAddon", R"(["Bar"])"), "null");  // another add-on's cancel
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("CancelAddon", R"(["Foo"])"), "null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  // The cancel for Bar came first, so this error shows only that the one for Foo took effect; the
  // cancelled call answers with an error of its own and not with "null".
  EXPECT_EQ(running.get(), "error: add-on install cancelled");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "v1");
  EXPECT_FALSE(fs::exists(addons("Foo/big.lua")));
  EXPECT_TRUE(tempFolderEmpty());
}

// The install gives the same error as the others although its address cannot be reached, so the
// profile is checked before any connection is made.
TEST_F(AddonOps, WithoutAProfile) {
  for (auto [op, args] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"DownloadAndExtractAddon", R"(["taldrove","http://127.0.0.1:1/x.zip","X"])"},
           {"CheckInstalledAddons", R"(["taldrove"])"},
           {"ToggleAddon", R"(["taldrove",["Foo"],true])"}}) {
    EXPECT_EQ(call(op, args), "error: profile not created") << op;
  }
}

TEST_F(AddonOps, ListAndToggle) {
  makeProfile();
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), "[]");
  fs::create_directories(addons("Foo"));
  fs::create_directories(addons("Zed.disabled"));
  writeFile(addons("notes.txt"), "a file is no add-on");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo","Zed.disabled"])");

  // Bar does not exist and is skipped without an error, while Foo is still renamed. Names are
  // given without the suffix; toggling adds or removes ".disabled".
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo","Bar"],false])"), "null");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo.disabled","Zed.disabled"])");
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo","Zed"],true])"), "null");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo","Zed"])");

  // Both names present: nothing is replaced, and the call still succeeds.
  fs::create_directories(addons("Foo.disabled"));
  // The content marks the enabled folder, so the check below would notice if the empty disabled
  // one had taken its place.
  writeFile(addons("Foo/Foo.toc"), "enabled copy");
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo"],true])"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "enabled copy");
  EXPECT_TRUE(fs::is_directory(addons("Foo.disabled")));
}

TEST_F(AddonOps, ToggleRefusesNamesThatAreNoFolderName) {
  makeProfile();
  fs::create_directories(addons("Foo"));
  fs::create_directories(root_ + "/Interface/Other");
  // Foo is valid and comes first in each list. That it is still enabled afterwards shows that all
  // names are checked before the first folder is renamed. "../Other" names a folder that exists,
  // so it is refused for its form and not for being absent.
  for (std::string bad : {"../Other", "", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(call("ToggleAddon", "[\"taldrove\",[\"Foo\"," + json::encode(bad) + "],false]"),
              "error: invalid add-on folder name " + quote(bad));
  }
  EXPECT_TRUE(fs::is_directory(addons("Foo")));
  EXPECT_TRUE(fs::is_directory(root_ + "/Interface/Other"));
}

// The queued answers are handed out in order, and each call opens one dialog, so the title is
// recorded twice.
TEST_F(AddonOps, BrowseForFolder) {
  shell_->queueFolderAnswer("");
  shell_->queueFolderAnswer("/games");
  EXPECT_EQ(call("BrowseForFolder", "[]"), R"("")");
  EXPECT_EQ(call("BrowseForFolder", "[]"), R"("/games")");
  EXPECT_EQ(shell_->dialogTitles(), std::vector<std::string>(2, "Select destination folder for game installation"));
}

TEST_F(AddonOps, DownloadAndExtractClientFindsAnExistingInstallation) {
  // The executable lies one folder below the one passed in, and the answer is the folder that
  // holds it, not the one that was chosen.
  writeFile(home_ / "games/Taldrove/Wow.exe", "exe");
  EXPECT_EQ(call("DownloadAndExtractClient", "[" + json::encode(home_ / "games") + "]"),
            json::encode(home_ / "games/Taldrove"));
  EXPECT_EQ(statusLines(),
            std::vector<std::string>{"WoW installation already detected in this folder. Skipping download."});
}

// A reinstall builds the new version apart and swaps it in only when every
// entry is in place: whatever stops it, the installed version stays byte for
// byte, and nothing of the attempt is left in the add-on folder.
TEST_F(AddonOps, FailedReinstallKeepsThePreviousVersion) {
  makeProfile();
  makeZip(home_ / "v1.zip", {file("Foo/Foo.toc", "v1 toc"), file("Foo/a.lua", "v1 a"), file("Foo/old.lua", "v1 only")});
  serveBytes("/v1.zip", readFile(home_ / "v1.zip"));
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    // Changes the finished archive on disk, for faults that makeZip does not write itself; null
    // leaves the archive as made.
    std::function<void(const std::string&)> patch;
    std::string error;  // the start of the call's error
    // Most cases run without a limit. The last one sets 1 MiB, which the unpacked 4 MiB file
    // exceeds, so the write fails part way as it would on a full disk.
    rlim_t fileSizeLimit = RLIM_INFINITY;
  } cases[] = {
      {"third entry refused by the path guard",
       {file("Foo/Foo.toc", "v2 toc"), file("Foo/a.lua", "v2 a"), file("Foo/../../../escape.lua")},
       nullptr,
       "error: extract addon: " + root_ + "/escape.lua: illegal file path"},
      {"damaged entry",
       {file("Foo/Foo.toc", "v2 toc"),
        ZipEntry{"Foo/b.lua", "payload-0123456789-payload", false, true, std::nullopt, 0}, file("Foo/c.lua", "v2 c")},
       [](const std::string& p) { patchBytes(p, "payload-0123456789", "payload-0123456780"); },
       "error: extract addon: read Foo/b.lua in archive: CRC error"},
      {"64 MiB under a declared 16 bytes",
       {file("Foo/Foo.toc", "v2 toc"), file("Foo/bomb.lua", std::string(64 << 20, '\0'))},
       [](const std::string& p) { setDeclaredSize(p, "Foo/bomb.lua", 16); },
       "error: extract addon: read Foo/bomb.lua in archive: more data than its declared size of 16 bytes"},
      {"disk full",
       {file("Foo/Foo.toc", "v2 toc"), file("Foo/big.lua", std::string(4 << 20, 'b'))},
       nullptr,
       "error: extract addon: write ",
       1 << 20},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string zip = home_ / ("v2-" + std::to_string(n) + ".zip");
    makeZip(zip, c.entries);
    // The damaged entry has its text changed from ...789 to ...780: the length stays the same, so
    // the archive's offsets still hold and only the checksum is wrong. The other patch declares 16
    // bytes for an entry that unpacks to 64 MiB, so the installer has to count what it writes.
    if (c.patch) c.patch(zip);
    serveBytes("/v2-" + std::to_string(n++) + ".zip", readFile(zip));
  }
  // The zeros must really be compressed: the archive stays below 102400 bytes, so its size gives
  // no hint of what the entry unpacks to.
  EXPECT_LT(fs::file_size(home_ / "v2-2.zip"), 100u << 10);  // the 64 MiB entry
  server_.start();
  // Counts through the cases again in the same order, so the paths match those registered above.
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installing v1 again gives each case the same starting point.
    ASSERT_EQ(install(server_.url("/v1.zip"), "Foo"), "null");
    // Taken after v1 is in place and with hidden files included, so the comparison also covers the
    // install record and any staging folder left behind.
    const auto before = snapshot(addons());
    std::string path = "/v2-" + std::to_string(n++) + ".zip";
    std::string got;
    {
      // The limit lives only for this block, so the install of v1 in the next round and the checks
      // below run without it.
      FileSizeLimit limit(c.fileSizeLimit);
      got = install(server_.url(path), "Foo");
    }
    EXPECT_TRUE(got.starts_with(c.error)) << got;
    EXPECT_EQ(snapshot(addons()), before);
    EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo"])");
    EXPECT_FALSE(fs::exists(root_ + "/escape.lua"));
    EXPECT_TRUE(tempFolderEmpty());
  }
}

TEST_F(AddonOps, ReinstallReplacesTheWholeFolder) {
  makeProfile();
  makeZip(home_ / "v1.zip",
          {file("Foo/Foo.toc", "v1"), file("Foo/old.lua", "v1 only"), unixEntry("Foo/zero.lua", 0100000)});
  // 0100000 is the Unix mode of a regular file with no permission bits. The file is in both
  // versions, so the reinstall has to replace it, and its new content has to be readable below.
  makeZip(home_ / "v2.zip", {file("Foo/Foo.toc", "v2"), unixEntry("Foo/zero.lua", 0100000, "v2 zero")});
  makeZip(home_ / "pack.zip", {file("Pack/Foo/Foo.toc", "pack foo"), file("Pack/Bar/Bar.toc", "pack bar")});
  serveBytes("/v1.zip", readFile(home_ / "v1.zip"));
  serveBytes("/v2.zip", readFile(home_ / "v2.zip"));
  serveBytes("/pack.zip", readFile(home_ / "pack.zip"));
  server_.start();
  ASSERT_EQ(install(server_.url("/v1.zip"), "Foo"), "null");
  // An empty disabled folder of the same name stands beside the add-on; the final list shows that
  // neither reinstall touched it.
  fs::create_directories(addons("Foo.disabled"));
  // Files of mode 0 in the installed version do not stop the reinstall.
  ASSERT_EQ(install(server_.url("/v2.zip"), "Foo"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "v2");
  EXPECT_EQ(readFile(addons("Foo/zero.lua")), "v2 zero");
  // old.lua is only in v1, so its absence shows that the folder was replaced and not merged.
  EXPECT_FALSE(fs::exists(addons("Foo/old.lua")));
  // A pack replaces each add-on it holds and leaves the others.
  ASSERT_EQ(install(server_.url("/pack.zip"), "Pack"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "pack foo");
  EXPECT_FALSE(fs::exists(addons("Foo/zero.lua")));
  EXPECT_EQ(readFile(addons("Bar/Bar.toc")), "pack bar");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Bar","Foo","Foo.disabled"])");
  // Nothing hidden is left but each add-on's install record.
  for (const auto& e : fs::directory_iterator(addons())) {
    // Records are named after the add-on that was asked for, not after the folders it brought: the
    // pack leaves one for Pack and none for Bar.
    if (e.path() == packages::addonRecordPath(addons(), "Foo") ||
        e.path() == packages::addonRecordPath(addons(), "Pack"))
      continue;
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

namespace {

// Hidden names are included, unlike in the launcher's own listing, so leftovers of a download show
// up. Sorting is needed because the iterator's order is unspecified.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A cancelled add-on download keeps its part file in the profile; the next
// install of the same address asks only for the missing bytes (Range +
// If-Range) and installs the add-on whole; a changed ETag starts over. Once
// installed, nothing of the download is left.
TEST_F(AddonOps, ResumesACancelledDownloadUnlessTheFileChanged) {
  makeProfile();
  makeZip(home_ / "foo.zip", {file("Foo/Foo.toc", "toc"), file("Foo/big.lua", patterned(512 * 1024, 3))});
  Site site;
  site.body = readFile(home_ / "foo.zip");
  FaultServer slowServer([&](const RawRequest& r, RawConn& c) { site.handle(r, c); });
  const int64_t size = static_cast<int64_t>(site.body.size());
  const std::string url = slowServer.url("/foo.zip");

  // The second round starts with Foo already installed by the first, so it also covers resuming a
  // reinstall.
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the ETag changed" : "same file");
    // The last install's server threads read the site: change it once they are done.
    ASSERT_TRUE(waitFor([&] { return slowServer.inFlight() == 0; }));
    site.etag = "\"v1\"";
    // Small blocks with a pause between them keep the download running long enough for the cancel
    // to land before its end.
    site.block = 8 * 1024;
    site.pause = std::chrono::milliseconds(5);
    site.sent = 0;
    auto running = std::async(std::launch::async, [&] { return install(url, "Foo"); });
    // This counts what the server has sent, not what the client has written, so the size of the
    // part is read from the disk below and not assumed to be half.
    ASSERT_TRUE(waitFor([&] { return site.sent.load() >= size / 2; }));
    EXPECT_EQ(call("CancelAddon", R"(["Foo"])"), "null");
    EXPECT_EQ(running.get(), "error: add-on install cancelled");
    // The name depends only on the add-on, which is how the next install finds the part again. The
    // leading dot keeps it out of the add-on list. The digest tells apart names that the prefix
    // reduces to the same text: "a b" and "ab" both give "taldrove_addon_ab_".
    const std::string archive = addons("." + packages::addonTempPrefix("Foo") +
                                       digest::sha256Hex("Foo").value().substr(0, 12) + ".zip");
    ASSERT_TRUE(fs::exists(downloader::recordPath(archive))) << namesIn(addons()).size();
    const auto kept = static_cast<int64_t>(fs::file_size(downloader::partPath(archive)));
    // The part must be neither empty nor complete, or the range request below would prove nothing.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, size);

    // The cancelled reply may still be winding down on a server thread, which reads the site and
    // could add to the count after it is reset.
    ASSERT_TRUE(waitFor([&] { return slowServer.inFlight() == 0; }));
    if (changed) site.etag = "\"v2\"";
    site.pause = {};
    site.sent = 0;
    const size_t before = slowServer.log().size();
    ASSERT_EQ(install(url, "Foo"), "null");
    EXPECT_EQ(readFile(addons("Foo/big.lua")), patterned(512 * 1024, 3));
    auto log = slowServer.log();
    // One request must do in both rounds: there is no probe beforehand and no second attempt when
    // the file has changed, because If-Range lets the server choose between the rest and the whole
    // in a single reply.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().header("range"), "bytes=" + std::to_string(kept) + "-");
    // The tag is the one saved with the part, so it is still v1 when the server already has v2;
    // that mismatch is what makes the server send everything.
    EXPECT_EQ(log.back().header("if-range"), "\"v1\"");
    // With a size of 1000 and 600 bytes kept, the unchanged file costs 400 more bytes and the
    // changed one all 1000.
    EXPECT_EQ(site.sent.load(), changed ? size : size - kept);
    const std::string record = fs::path(packages::addonRecordPath(addons(), "Foo")).filename();
    // The record's name starts with a dot, which sorts before "Foo". The exact list also shows
    // that the part file and its resume record are gone.
    EXPECT_EQ(namesIn(addons()), (std::vector<std::string>{record, "Foo"}));
    EXPECT_TRUE(tempFolderEmpty());
  }
}
