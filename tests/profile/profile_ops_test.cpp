#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

class ProfileOps : public ::testing::Test {
 protected:
  LauncherRig rig;
  app::OperationTable& ops = rig.ops();
  std::string profiles = rig.dataHome() + "/Taldrove/profiles";

  void SetUp() override { ASSERT_TRUE(rig.start(app::embeddedConfig())); }
  std::string call(std::string_view op, std::initializer_list<std::string> args) {
    return rig.call(op, jsonArgs(args));
  }
  std::string dto(const std::string& id, bool exists) {
    if (!exists) return R"({"serverId":)" + json::encode(id) + R"(,"root":"","locale":"","exists":false})";
    return R"({"serverId":)" + json::encode(id) + R"(,"root":)" + json::encode(profiles + "/" + id) +
           R"(,"locale":"enUS","exists":true})";
  }
  std::vector<std::string> statusLines() { return rig.statusLines(); }
  // The realm as a sync leaves it that brought a manifest of no files of its
  // own: installed whole, so Play goes on to the game.
  void markInstalled(const std::string& id) {
    app::InstalledSet set;
    set.Hash = std::string(64, 'a');
    set.Realmlist = "logon.example.com";
    ASSERT_TRUE(rig.app().realms().setInstalled(id, set));
    ASSERT_TRUE(rig.app().realms().update(id, [&](app::RealmRecord& r) {
      r.Complete = true;
      r.InstalledHash = set.Hash;
    }));
  }
};

// A stand-in for Wine that records its arguments, working folder, session
// and parent, then exits.
class StubWine {
 public:
  StubWine() {
    program_ = bin_ / "wine";
    std::ofstream(program_) << "#!/bin/sh\n"
                               "out=\""
                            << bin_ / "record"
                            << "\"\n"
                               "{ echo \"$PWD\"; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done;\n"
                               "  cut -d' ' -f6 /proc/$$/stat; echo \"$PPID\"; } > \"$out.tmp\"\n"
                               "mv \"$out.tmp\" \"$out\"\n";
    fs::permissions(program_, fs::perms::owner_all);
  }
  const std::string& dir() const { return bin_.path(); }
  const std::string& program() const { return program_; }
  // Lines of the record, once the stub has written it.
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    if (!waitFor([&] { return fs::exists(bin_ / "record"); })) return lines;
    std::ifstream in(bin_ / "record");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  TempDir bin_;
  std::string program_;
};

}  // namespace

TEST_F(ProfileOps, GetAndCreate) {
  FakeInstall base;
  EXPECT_EQ(call("GetProfile", {"taldrove"}), dto("taldrove", false));
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  EXPECT_EQ(call("GetProfile", {"taldrove"}), dto("taldrove", true));
  EXPECT_EQ(statusLines().size(), 27u);
  EXPECT_EQ(fs::hard_link_count(profiles + "/taldrove/Wow.exe"), 2u);

  // A second creation changes nothing on disk.
  auto before = readFile(profiles + "/profiles.json");
  rig.shell().recorded().clear();
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), "error: profile taldrove already exists");
  EXPECT_EQ(readFile(profiles + "/profiles.json"), before);
  EXPECT_TRUE(rig.shell().recorded().all().empty());

  // Only the build's realms have profiles.
  EXPECT_EQ(call("GetProfile", {"other"}), "error: unknown server \"other\"");
  EXPECT_EQ(call("CreateProfile", {"other", base.root()}), "error: unknown server \"other\"");
  EXPECT_FALSE(fs::exists(profiles + "/other"));
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root() + "/nowhere"}),
            "error: validate base install: not a valid WoW 3.3.5 install: missing Wow.exe");
}

TEST_F(ProfileOps, BadRealmIdIsRefusedFirst) {
  FakeInstall base;
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b"}) {
    std::string got = call("CreateProfile", {id, base.root()});
    EXPECT_EQ(got, "error: unknown server " + quote(id));
    // Even with a bad base, the id is what is reported.
    got = call("CreateProfile", {id, "/nowhere"});
    EXPECT_EQ(got, "error: unknown server " + quote(id));
  }
  auto r = ops.call("CreateProfile", R"(["a\u0000b",)" + json::encode(base.root()) + "]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown server \"a\\x00b\"") << r.error().message();
  EXPECT_TRUE(fs::is_empty(profiles));
}

TEST_F(ProfileOps, FailedMaterializationLeavesTheFolderAndARetryFillsIt) {
  FakeInstall base(FakeInstallOptions::without({"Scan.dll"}));
  fs::create_directory(base / "Scan.dll");
  std::string got = call("CreateProfile", {"taldrove", base.root()});
  EXPECT_EQ(got, "error: materialize base: " + base.root() + "/Scan.dll is a directory, expected file");
  EXPECT_EQ(call("GetProfile", {"taldrove"}), dto("taldrove", false));
  EXPECT_TRUE(fs::exists(profiles + "/taldrove/msvcr80.dll"));
  EXPECT_FALSE(fs::exists(profiles + "/profiles.json"));

  fs::remove(base / "Scan.dll");
  writeFile(base / "Scan.dll", "scan");
  rig.shell().recorded().clear();
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  auto lines = statusLines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "Preparing base files 8/27 — Scan.dll");
}

TEST_F(ProfileOps, PlayRestoresMissingFilesAndStartsTheGameThroughWine) {
  StubWine wine;
  ScopedEnv path("PATH", (wine.dir() + ":/usr/bin:/bin").c_str()), noWine("WINE", nullptr);
  FakeInstall base;
  ASSERT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  markInstalled("taldrove");
  std::string game = profiles + "/taldrove";
  fs::remove(game + "/Wow.exe");
  // A copy an earlier version left cut short by a kill.
  std::string common = readFile(base / "Data/common.MPQ");
  fs::remove(game + "/Data/common.MPQ");
  writeFile(game + "/Data/common.MPQ", common.substr(0, common.size() / 2));
  rig.shell().recorded().clear();

  EXPECT_EQ(call("Play", {"taldrove"}), "null");
  EXPECT_EQ(statusLines(), (std::vector<std::string>{"Preparing base files 1/27 — Wow.exe",
                                                     "Preparing base files 10/27 — common.MPQ"}));
  EXPECT_EQ(readFile(game + "/Data/common.MPQ"), common);
  auto rec = wine.record();
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_EQ(rec[0], game);
  EXPECT_EQ(rec[1], "1");
  EXPECT_EQ(rec[2], game + "/Wow.exe");
  EXPECT_NE(rec[3], std::to_string(getsid(0)));  // a session of its own
  EXPECT_NE(rec[4], std::to_string(getpid()));   // not our child: no zombie to reap
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(fs::hard_link_count(game + "/Wow.exe"), 2u);
}

TEST_F(ProfileOps, PlayFailures) {
  StubWine wine;
  TempDir emptyBin;
  ScopedEnv path("PATH", emptyBin.path().c_str()), noWine("WINE", nullptr);

  EXPECT_EQ(call("Play", {"taldrove"}), "error: profile not created");
  EXPECT_TRUE(rig.shell().recorded().all().empty());

  FakeInstall base;
  ASSERT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  std::string game = profiles + "/taldrove";
  // A realm never synced is not started at all.
  EXPECT_EQ(call("Play", {"taldrove"}), "error: Taldrove is not fully installed: press Check Update to repair");
  markInstalled("taldrove");
  EXPECT_EQ(call("Play", {"taldrove"}),
            "error: start Wow.exe: \"wine\" not found in PATH: install Wine to play on this system, or set WINE to "
            "the Wine program");

  {
    ScopedEnv viaEnv("WINE", wine.program().c_str());
    ScopedEnv tools("PATH", (emptyBin.path() + ":/usr/bin:/bin").c_str());  // for the stub's own commands
    EXPECT_EQ(call("Play", {"taldrove"}), "null");
    ASSERT_EQ(wine.record().size(), 5u);
  }
  {
    ScopedEnv missing("WINE", (emptyBin / "no-such-wine").c_str());
    EXPECT_EQ(call("Play", {"taldrove"}),
              "error: start Wow.exe: exec " + emptyBin / "no-such-wine" + ": No such file or directory");
  }

  // Wow.exe gone from the base and the profile alike.
  fs::remove(base / "Wow.exe");
  fs::remove(game + "/Wow.exe");
  EXPECT_EQ(call("Play", {"taldrove"}),
            "error: Wow.exe not found at " + game + "/Wow.exe: stat " + game + "/Wow.exe: No such file or directory");
}
