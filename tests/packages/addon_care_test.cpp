// Removing add-ons and telling the player that an add-on's archive changed,
// through the bound operations, with the archives on a loopback server.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/error/kind.h"
#include "core/json/write.h"
#include "core/packages/addon_record.h"
#include "support/fake_install.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/make_zip.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

class AddonCare : public ::testing::Test {
 protected:
  LauncherRig rig_;
  HttpServer server_;
  std::string root_;
  // What the server sends as the archive's validators; changed by the tests.
  std::mutex mutex_;
  std::string etag_ = "\"v1\"";
  std::string lastModified_;

  void SetUp() override {
    ASSERT_TRUE(rig_.start(app::embeddedConfig()));
    FakeInstall wow;
    auto p = rig_.app().profiles().create(Context(), "taldrove", wow.root(), "enUS");
    ASSERT_TRUE(p) << p.error().message();
    root_ = p->root;
  }

  void serve(const std::string& path, const std::vector<ZipEntry>& entries) {
    makeZip(rig_.home() / "served.zip", entries);
    std::string bytes = readFile(rig_.home() / "served.zip");
    auto handler = [this, bytes](const httplib::Request&, httplib::Response& res) {
      std::lock_guard g(mutex_);
      if (!etag_.empty()) res.set_header("ETag", etag_);
      if (!lastModified_.empty()) res.set_header("Last-Modified", lastModified_);
      res.set_content(bytes, "application/zip");
    };
    server_.server().Get(path, handler);
  }
  void setValidators(std::string e, std::string lm) {
    std::lock_guard g(mutex_);
    etag_ = std::move(e);
    lastModified_ = std::move(lm);
  }

  std::string addons(std::string_view rel = "") const {
    return root_ + "/Interface/AddOns" + (rel.empty() ? "" : "/" + std::string(rel));
  }
  std::string install(const std::string& path, const std::string& name) {
    return rig_.call("DownloadAndExtractAddon",
                     "[\"taldrove\"," + json::encode(server_.url(path)) + "," + json::encode(name) + "]");
  }
  std::string updates(const std::vector<std::string>& names) {
    return rig_.call("CheckAddonUpdates", "[\"taldrove\"," + json::encode(names) + "]");
  }
  std::string remove(const std::string& id) {
    return rig_.call("RemoveAddon", "[\"taldrove\"," + json::encode(id) + "]");
  }
};

}  // namespace

// The validator of the install is kept beside the add-on; the check asks the
// server and says "changed" only when the same kind of validator differs.
TEST_F(AddonCare, UpdateAvailableFollowsTheArchiveValidator) {
  serve("/foo.zip", {file("Foo-main/Foo.toc", "toc"), file("Foo-main/core.lua", "lua")});
  serve("/pack.zip", {file("Pack/A/A.toc"), file("Pack/B/B.toc")});
  server_.start();
  ASSERT_EQ(install("/foo.zip", "Foo"), "null");
  setValidators("", "Tue, 15 Dec 2026 10:00:00 GMT");
  ASSERT_EQ(install("/pack.zip", "Pack"), "null");

  auto rec = packages::readAddonRecord(addons(), "Foo");
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->etag, "\"v1\"");
  EXPECT_EQ((*rec)->folders, std::vector<std::string>{"Foo"});
  EXPECT_EQ(rig_.call("CheckInstalledAddons", R"(["taldrove"])"), R"(["A","B","Foo"])");  // the record is no add-on

  struct Case {
    const char* what;
    std::string etag, lastModified;
    const char* answer;
  } cases[] = {
      {"unchanged", "\"v1\"", "Tue, 15 Dec 2026 10:00:00 GMT", R"({"Foo":"current","Pack":"current","Bar":"unknown"})"},
      {"both changed", "\"v2\"", "Wed, 16 Dec 2026 10:00:00 GMT",
       R"({"Foo":"changed","Pack":"changed","Bar":"unknown"})"},
      // A server that stopped sending the validator tells nothing.
      {"validators gone", "", "", R"({"Foo":"unknown","Pack":"unknown","Bar":"unknown"})"},
  };
  for (const auto& c : cases) {
    setValidators(c.etag, c.lastModified);
    EXPECT_EQ(updates({"Foo", "Pack", "Bar"}), c.answer) << c.what;
  }

  // Reinstalling takes the new validator.
  setValidators("\"v2\"", "");
  ASSERT_EQ(install("/foo.zip", "Foo"), "null");
  EXPECT_EQ(updates({"Foo"}), R"({"Foo":"current"})");
  // An unreachable server: unknown, not an error.
  server_.stop();
  EXPECT_EQ(updates({"Foo"}), R"({"Foo":"unknown"})");
}

TEST_F(AddonCare, RemoveTakesEveryFolderOfTheAddonAndNothingElse) {
  serve("/pack.zip", {file("Pack-main/A/A.toc"), file("Pack-main/B/B.toc"), file("Pack-main/B/b.lua")});
  server_.start();
  ASSERT_EQ(install("/pack.zip", "Pack"), "null");
  ASSERT_EQ(rig_.call("ToggleAddon", R"(["taldrove",["B"],false])"), "null");
  fs::create_directories(addons("Other"));
  fs::create_directories(addons("Manual.disabled"));
  // A folder of the add-on that links elsewhere: the link goes, not what it names.
  TempDir outside;
  writeFile(outside / "keep.txt", "mine");
  fs::create_directory_symlink(outside.path(), addons("A/linked"));

  EXPECT_EQ(remove("Pack"), R"(["A","B.disabled"])");
  EXPECT_EQ(rig_.call("CheckInstalledAddons", R"(["taldrove"])"), R"(["Manual.disabled","Other"])");
  EXPECT_EQ(readFile(outside / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(packages::addonRecordPath(addons(), "Pack")));
  EXPECT_EQ(remove("Pack"), R"(error: remove add-on "Pack": it is not installed)");

  // Without a record the id is the folder's name; the disabled form goes too.
  EXPECT_EQ(remove("Manual"), R"(["Manual.disabled"])");
  // Nothing leaves the add-on folder, and staging folders are no add-on.
  for (const char* bad : {"", "..", ".", "Other/..", "../Interface", ".taldrove-stage-x"}) {
    auto got = rig_.ops().call("RemoveAddon", "[\"taldrove\"," + json::encode(std::string(bad)) + "]");
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(kindOf(got.error()), ErrorKind::invalidArgument) << got.error().message();
  }
  auto missing = rig_.ops().call("RemoveAddon", R"(["taldrove","Nothing"])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(kindOf(missing.error()), ErrorKind::notFound) << missing.error().message();
  EXPECT_TRUE(fs::exists(addons("Other")));
}

// A record is a file on disk like any other: one naming a folder outside
// the add-on folder is refused.
TEST_F(AddonCare, ARecordThatLeadsOutsideIsRefused) {
  fs::create_directories(addons());
  fs::create_directories(root_ + "/Interface/Keep");
  packages::AddonRecord rec;
  rec.name = "Evil";
  rec.folders = {"../Keep"};
  ASSERT_TRUE(packages::writeAddonRecord(addons(), rec));
  EXPECT_EQ(remove("Evil"), R"(error: remove add-on "Evil": invalid folder name "../Keep" in its record)");
  EXPECT_TRUE(fs::exists(root_ + "/Interface/Keep"));
}
