/*
 * Drives the launcher through its operation table: an operation name and a JSON array of arguments
 * go in, and JSON text or an error comes out. The tests share a rig that supplies the app, its
 * table, a data folder and a shell that records events. The rig has to be started with a
 * configuration document first, because calls wait until startup has ended. JSON results are
 * compared as exact text, so the order of keys counts as well as their values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/write.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

class AppTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the two references below are taken from it, and members are
  // initialised in the order they are declared.
  LauncherRig rig_;
  app::App& launcher_ = rig_.app();
  app::OperationTable& ops_ = rig_.ops();

  // Returns void because ASSERT_TRUE leaves by a plain return; on failure that return ends this
  // helper, not the test that called it.
  void start(std::string_view configDoc) { ASSERT_TRUE(rig_.start(configDoc)); }
};

}  // namespace

TEST_F(AppTest, BrandingAndServersThroughTheTable) {
  start(app::embeddedConfig());
  EXPECT_EQ(*ops_.call("GetBranding", "[]"),
            R"({"launcherName":"Taldrove Launcher","windowTitle":"Taldrove Launcher","primaryColor":"#2e7d32"})");
  EXPECT_EQ(launcher_.profilesRoot(), rig_.dataHome() + "/Taldrove/profiles");
  EXPECT_EQ(launcher_.stateRoot(), rig_.dataHome() + "/Taldrove/state");
}

TEST_F(AppTest, ServerWithOnlyThreeKeysHasAllNine) {
  start("[[servers]]\nid = \"x\"\nname = \"<X>\"\nmanifest_url = \"https://m.example/x\"\n");
  // Keys left out of the document come back as empty strings, not as absent keys. An empty
  // argument text is accepted as a call without arguments.
  EXPECT_EQ(*ops_.call("GetServers", ""),
            R"([{"id":"x","name":"\u003cX\u003e","manifestUrl":"https://m.example/x","website":"",)"
            R"("newsFeedUrl":"","forums":"","donate":"","wiki":"","vote":""}])");
  // Ids are matched with case, so "X" does not find "x". The name below has its plain angle
  // brackets: the escapes above belong to the JSON encoding, not to the stored value.
  EXPECT_EQ(launcher_.findServer("X").error().message(), R"(unknown server "X")");
  EXPECT_EQ(launcher_.findServer("x").value()->name, "<X>");
}

TEST_F(AppTest, MalformedCallsFailClearly) {
  start(app::embeddedConfig());
  // Takes one argument of each kind and folds all three into its answer, so a wrongly decoded
  // argument shows in the result.
  ops_.add("Echo", {app::Arg::text, app::Arg::boolean, app::Arg::textList},
           [](app::App&, const app::Args& a) -> Result<std::string> {
             return json::encode(a.text(0) + (a.boolean(1) ? "1" : "0") + std::to_string(a.textList(2).size()));
           });
  struct Case {
    const char* op;
    const char* args;
    const char* error;
  } cases[] = {
      {"Nope", "[]", R"(unknown operation "Nope")"},
      {"GetBranding", "[1]", "GetBranding: expected 0 arguments, got 1"},
      {"Echo", "[\"a\"]", "Echo: expected 3 arguments, got 1"},
      {"Echo", "[1,true,[]]", "Echo: argument 1 must be a string"},
      {"Echo", "[\"a\",\"true\",[]]", "Echo: argument 2 must be a boolean"},
      {"Echo", "[\"a\",true,[1]]", "Echo: argument 3 must be a list of strings"},
      {"Echo", "{\"a\":1}", "Echo: arguments must be a JSON array"},
      {"Echo", "[\"a\",", "Echo: malformed arguments: "},
  };
  for (const auto& c : cases) {
    auto r = ops_.call(c.op, c.args);
    ASSERT_FALSE(r) << c.op << c.args;
    // Only the start is compared, because the malformed case goes on with the parser's own detail
    // after the colon.
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  // Text "a", true as "1" and a list of two as "2" give "a12". Below, null is accepted for the
  // list and read as empty, hence the final 0.
  EXPECT_EQ(*ops_.call("Echo", R"(["a",true,["x","y"]])"), R"("a12")");
  EXPECT_EQ(*ops_.call("Echo", R"(["a",false,null])"), R"("a00")");
}

TEST(AppStartup, CallsWaitForStartupAndFatalFailureIsReported) {
  LauncherRig rig;
  // The call needs a thread of its own, since it blocks until the start further down, which this
  // thread makes. Still waiting after 50 ms shows that it neither failed nor answered early.
  auto pending = std::async(std::launch::async, [&] { return rig.ops().call("GetServers", "[]"); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(rig.start(app::embeddedConfig()));
  EXPECT_TRUE(pending.get());

  // With both variables gone there is no place for the data folder, so startup has to fail.
  ScopedEnv noXdg("XDG_DATA_HOME", nullptr), noHome("HOME", nullptr);
  app::App broken;
  app::OperationTable brokenOps(broken);
  auto r = broken.startup(std::make_shared<FakeShell>());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "neither $XDG_DATA_HOME nor $HOME is defined");
  // A failed startup also ends the waiting: later calls get the startup error behind a prefix
  // instead of blocking.
  EXPECT_EQ(brokenOps.call("GetBranding", "[]").error().message(),
            "launcher failed to start: neither $XDG_DATA_HOME nor $HOME is defined");
}

// A path from the page holding a NUL byte would reach the system cut short at
// the NUL, naming another folder (here the game's Data folder, which passes
// validation when read as an installation root). Each is refused by name.
TEST_F(AppTest, PathsWithANulByteAreRefused) {
  start(app::embeddedConfig());
  FakeInstall game;
  // The NUL is added as a one-character string because a literal converted from a char pointer
  // would end at it.
  const std::string cut = game.root() + "/Data" + std::string(1, '\0') + "/notgame";
  auto arg = [](const std::string& s) { return json::encode(s); };
  struct Case {
    const char* op;
    std::string args;
    std::string error;
  } cases[] = {
      {"ValidateInstall", "[" + arg(cut) + "]",
       "not a valid WoW 3.3.5 install: path " + quote(cut) + " contains a NUL byte"},
      {"CreateProfile", "[\"taldrove\"," + arg(cut) + "]",
       "validate base install: not a valid WoW 3.3.5 install: path " + quote(cut) + " contains a NUL byte"},
      {"DownloadAndExtractClient", "[" + arg(rig_.home() / "games") + "]", ""},
  };
  // Replaces the values given in the table. Cut at its NUL this path would name "games", the
  // folder checked below not to exist.
  cases[2].args = "[" + arg(rig_.home() / ("games" + std::string(1, '\0') + "x")) + "]";
  cases[2].error = "installation folder " + quote(rig_.home() / ("games" + std::string(1, '\0') + "x")) +
                   " contains a NUL byte";
  for (const auto& c : cases) {
    auto r = ops_.call(c.op, c.args);
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error().message(), c.error) << c.op;
  }
  EXPECT_FALSE(std::filesystem::exists(rig_.dataHome() + "/Taldrove/profiles/taldrove"));
  EXPECT_FALSE(std::filesystem::exists(rig_.home() / "games"));

  // The outer array is the argument list and the inner one the list of paths. The call itself
  // succeeds; a refused path is reported through a drop:error event.
  ASSERT_TRUE(ops_.call("HandleDroppedPaths", "[[" + arg(cut) + "]]"));
  EXPECT_TRUE(rig_.shell().recorded().named("drop:install").empty());
  auto errors = rig_.shell().recorded().named("drop:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, json::encode("dropped path " + quote(cut) + " contains a NUL byte"));
}

// Operations that take a realm id act on that realm's folder, manifest and
// news: only the build's own realms may be named, before anything is read,
// made or started.
TEST_F(AppTest, RealmOperationsAcceptOnlyConfiguredRealms) {
  start(app::embeddedConfig());
  // No game is put here, so a realm check made after the check of the base install would answer
  // with a different error.
  TempDir base;
  struct Case {
    const char* op;
    std::string args;
  } cases[] = {
      {"GetProfile", R"(["%s"])"},
      {"CreateProfile", R"(["%s",)" + json::encode(base.path()) + "]"},
      {"SyncServer", R"(["%s",false])"},
      {"Play", R"(["%s"])"},
      {"DownloadAndExtractAddon", R"(["%s","http://127.0.0.1:9/a.zip","A"])"},
      {"CheckInstalledAddons", R"(["%s"])"},
      {"ToggleAddon", R"(["%s",["A"],true])"},
      {"FetchNews", R"(["%s"])"},
  };
  for (const auto& c : cases) {
    // An unknown name, a difference in case, a trailing space, a climb out of the folder and an
    // empty id: matching must be exact, with no trimming.
    for (std::string id : {"any-name", "Taldrove", "taldrove ", "../taldrove", ""}) {
      std::string args = c.args;
      args.replace(args.find("%s"), 2, id);
      auto r = ops_.call(c.op, args);
      ASSERT_FALSE(r) << c.op << " " << args;
      EXPECT_EQ(r.error().message(), "unknown server " + quote(id)) << c.op;
    }
  }
  // Nothing was made for any of them.
  EXPECT_FALSE(std::filesystem::exists(launcher_.profilesRoot() + "/any-name"));
  // A configured realm passes the check and reaches the operation itself.
  EXPECT_EQ(*ops_.call("GetProfile", R"(["taldrove"])"),
            R"({"serverId":"taldrove","root":"","locale":"","exists":false})");
  // This error comes from beyond the realm check, and shows that no call above made a profile for
  // the configured realm.
  EXPECT_EQ(ops_.call("Play", R"(["taldrove"])").error().message(), "profile not created");
}
