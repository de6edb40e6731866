#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "archive/make_zip.h"
#include "core/config/config.h"
#include "core/json/value.h"
#include "core/packages/addons.h"
#include "support/fake_install.h"
#include "support/http_server.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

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

TEST(AddonTempPrefix, KeepsOnlySafeCharacters) {
  EXPECT_EQ(packages::addonTempPrefix("Questie"), "taldrove_addon_Questie_");
  EXPECT_EQ(packages::addonTempPrefix("../../etc/pass wd"), "taldrove_addon_....etcpasswd_");
  EXPECT_EQ(packages::addonTempPrefix(std::string(100, 'x')), "taldrove_addon_" + std::string(40, 'x') + "_");
}

namespace {

class AddonOps : public ::testing::Test {
 protected:
  TempDir home, tmpdir;
  ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").c_str()};
  ScopedEnv tmpEnv{"TMPDIR", tmpdir.path().c_str()};
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  app::App launcher;
  app::OperationTable ops{launcher};
  HttpServer server;
  std::string root;  // the realm's profile folder

  void SetUp() override {
    config::SetEmbedded(app::embeddedConfig());
    auto r = launcher.startup(shell);
    ASSERT_TRUE(r) << r.error().message();
  }

  void makeProfile() {
    FakeInstall wow;
    auto p = launcher.profiles().Create(Context(), "taldrove", wow.root(), "enUS");
    ASSERT_TRUE(p) << p.error().message();
    root = p->Root;
  }
  std::string addons(std::string_view rel = "") const {
    return root + "/Interface/AddOns" + (rel.empty() ? "" : "/" + std::string(rel));
  }

  // Serves `zip` at /name.zip, with a Content-Length or chunked without one.
  void serveZip(const std::string& path, const std::vector<ZipEntry>& entries, bool withLength = true) {
    makeZip(home / "served.zip", entries);
    std::string bytes = readFile(home / "served.zip");
    server.server().Get(path, [bytes, withLength](const httplib::Request&, httplib::Response& res) {
      if (withLength) {
        res.set_content(bytes, "application/zip");
        return;
      }
      res.set_chunked_content_provider("application/zip", [bytes](size_t offset, httplib::DataSink& sink) {
        if (offset < bytes.size()) return sink.write(bytes.data() + offset, std::min<size_t>(1000, bytes.size() - offset));
        sink.done();
        return true;
      });
    });
  }

  std::string call(std::string_view op, std::string_view args) {
    auto r = ops.call(op, args);
    return r ? *r : "error: " + r.error().message();
  }
  std::string install(std::string_view url, std::string_view name) {
    return call("DownloadAndExtractAddon",
                "[\"taldrove\"," + json::encode(std::string(url)) + "," + json::encode(std::string(name)) + "]");
  }
  std::vector<std::string> statusLines() const {
    std::vector<std::string> out;
    for (const auto& e : shell->recorded().named("status:message")) out.push_back(json::parse(e.payload)->text());
    return out;
  }
  bool tempFolderEmpty() const { return fs::is_empty(tmpdir.path()); }
};

}  // namespace

TEST_F(AddonOps, InstallsASingleAddonIntoTheFolderOfItsToc) {
  makeProfile();
  serveZip("/foo.zip", {folder("Foo-main/"), file("Foo-main/Foo.toc", "toc"), file("Foo-main/core.lua", "lua")});
  server.start();
  EXPECT_EQ(install(server.url("/foo.zip"), "Foo"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "toc");
  EXPECT_EQ(readFile(addons("Foo/core.lua")), "lua");
  EXPECT_TRUE(tempFolderEmpty());
  EXPECT_EQ(statusLines(), (std::vector<std::string>{"Installing addon Foo...", "Installing Foo...",
                                                     "Installing: 100%...",
                                                     "Foo installed successfully!"}));
  auto progress = shell->recorded().named("addon:progress");
  ASSERT_FALSE(progress.empty());
  auto last = *json::parse(progress.back().payload);
  EXPECT_EQ(last.member("name")->text(), "Foo");
  EXPECT_EQ(last.member("downloaded")->text(), last.member("total")->text());
  EXPECT_EQ(last.member("pct")->text(), "100");
}

TEST_F(AddonOps, PackOfAddonsAndNoContentLength) {
  makeProfile();
  serveZip("/pack.zip", {file("Pack-main/Foo/Foo.toc"), file("Pack-main/Bar/Bar.toc")}, false);
  server.start();
  EXPECT_EQ(install(server.url("/pack.zip"), "Pack"), "null");
  EXPECT_TRUE(fs::exists(addons("Foo/Foo.toc")));
  EXPECT_TRUE(fs::exists(addons("Bar/Bar.toc")));
  EXPECT_TRUE(shell->recorded().named("addon:progress").empty());
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Bar","Foo"])");
}

TEST_F(AddonOps, FailuresRemoveTheTemporaryArchive) {
  makeProfile();
  server.server().Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.server().Get("/text.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not a zip at all, only text", "application/zip");
  });
  serveZip("/evil.zip", {file("ok.toc"), file("../../../escape.txt")});
  server.start();

  EXPECT_EQ(install(server.url("/missing.zip"), "M"), "error: server returned status: 404");
  EXPECT_TRUE(install(server.url("/text.zip"), "T").starts_with("error: read zip: ")) << install(server.url("/text.zip"), "T");
  EXPECT_EQ(install(server.url("/evil.zip"), "E"),
            "error: extract addon: " + root + "/escape.txt: illegal file path");
  EXPECT_TRUE(tempFolderEmpty());
  EXPECT_FALSE(fs::exists(root + "/escape.txt"));
  EXPECT_TRUE(install("http://127.0.0.1:1/x.zip", "U").starts_with("error: connect to download server: "));
}

TEST_F(AddonOps, TwoInstallsOfOneAddonAtOnceBothSucceed) {
  makeProfile();
  makeZip(home / "served.zip", {file("Foo/Foo.toc", "toc"), file("Foo/big.lua", std::string(256 * 1024, 'x'))});
  std::string bytes = readFile(home / "served.zip");
  // Neither reply starts before both requests have arrived, so the two
  // downloads overlap.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.server().Get("/foo.zip", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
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
  server.start();
  auto a = std::async(std::launch::async, [&] { return install(server.url("/foo.zip"), "Foo"); });
  auto b = std::async(std::launch::async, [&] { return install(server.url("/foo.zip"), "Foo"); });
  EXPECT_EQ(a.get(), "null");
  EXPECT_EQ(b.get(), "null");
  EXPECT_EQ(arrived, 2);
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
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  makeZip(home / "v2.zip", {file("Foo/Foo.toc", "v2"), file("Foo/big.lua", noise)});
  std::string v2 = readFile(home / "v2.zip");
  server.server().Get("/v2.zip", [v2](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(v2.size(), "application/zip", [v2](size_t offset, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write(v2.data() + offset, std::min<size_t>(256, v2.size() - offset));
    });
  });
  server.start();
  ASSERT_EQ(install(server.url("/v1.zip"), "Foo"), "null");
  EXPECT_EQ(call("CancelAddon", R"(["Foo"])"), "null");  // nothing running
  shell->recorded().clear();

  auto running = std::async(std::launch::async, [&] { return install(server.url("/v2.zip"), "Foo"); });
  ASSERT_TRUE(waitFor([&] { return !shell->recorded().named("addon:progress").empty(); }));
  EXPECT_EQ(call("CancelAddon", R"(["Bar"])"), "null");  // another add-on's cancel
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("CancelAddon", R"(["Foo"])"), "null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(running.get(), "error: add-on install cancelled");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "v1");
  EXPECT_FALSE(fs::exists(addons("Foo/big.lua")));
  EXPECT_TRUE(tempFolderEmpty());
}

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

  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo","Bar"],false])"), "null");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo.disabled","Zed.disabled"])");
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo","Zed"],true])"), "null");
  EXPECT_EQ(call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Foo","Zed"])");

  // Both names present: nothing is replaced, and the call still succeeds.
  fs::create_directories(addons("Foo.disabled"));
  writeFile(addons("Foo/Foo.toc"), "enabled copy");
  EXPECT_EQ(call("ToggleAddon", R"(["taldrove",["Foo"],true])"), "null");
  EXPECT_EQ(readFile(addons("Foo/Foo.toc")), "enabled copy");
  EXPECT_TRUE(fs::is_directory(addons("Foo.disabled")));
}

TEST_F(AddonOps, ToggleRefusesNamesThatAreNoFolderName) {
  makeProfile();
  fs::create_directories(addons("Foo"));
  fs::create_directories(root + "/Interface/Other");
  for (std::string bad : {"../Other", "", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(call("ToggleAddon", "[\"taldrove\",[\"Foo\"," + json::encode(bad) + "],false]"),
              "error: invalid add-on folder name " + quote(bad));
  }
  EXPECT_TRUE(fs::is_directory(addons("Foo")));
  EXPECT_TRUE(fs::is_directory(root + "/Interface/Other"));
}

TEST_F(AddonOps, BrowseForFolder) {
  shell->queueFolderAnswer("");
  shell->queueFolderAnswer("/games");
  EXPECT_EQ(call("BrowseForFolder", "[]"), R"("")");
  EXPECT_EQ(call("BrowseForFolder", "[]"), R"("/games")");
  EXPECT_EQ(shell->dialogTitles(),
            std::vector<std::string>(2, "Select destination folder for game installation"));
}

TEST_F(AddonOps, DownloadAndExtractClientFindsAnExistingInstallation) {
  writeFile(home / "games/Taldrove/Wow.exe", "exe");
  EXPECT_EQ(call("DownloadAndExtractClient", "[" + json::encode(home / "games") + "]"),
            json::encode(home / "games/Taldrove"));
  EXPECT_EQ(statusLines(),
            std::vector<std::string>{"WoW installation already detected in this folder. Skipping download."});
}
