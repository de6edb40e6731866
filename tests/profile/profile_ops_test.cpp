#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/platform/fs.h"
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
  LauncherRig rig_;
  app::OperationTable& ops_ = rig_.ops();
  std::string profiles_ = rig_.dataHome() + "/Taldrove/profiles";

  void SetUp() override { ASSERT_TRUE(rig_.start(app::embeddedConfig())); }
  std::string call(std::string_view op, std::initializer_list<std::string> args) {
    return rig_.call(op, jsonArgs(args));
  }
  std::string dto(const std::string& id, bool exists) {
    if (!exists) return R"({"serverId":)" + json::encode(id) + R"(,"root":"","locale":"","exists":false})";
    return R"({"serverId":)" + json::encode(id) + R"(,"root":)" + json::encode(profiles_ + "/" + id) +
           R"(,"locale":"enUS","exists":true})";
  }
  std::vector<std::string> statusLines() { return rig_.statusLines(); }
  // The realm as a sync leaves it that brought a manifest of no files of its
  // own: installed whole, so Play goes on to the game.
  void markInstalled(const std::string& id) {
    app::InstalledSet set;
    set.hash = std::string(64, 'a');
    set.realmlist = "logon.example.com";
    ASSERT_TRUE(rig_.app().realms().setInstalled(id, set));
    ASSERT_TRUE(rig_.app().realms().update(id, [&](app::RealmRecord& r) {
      r.complete = true;
      r.installedHash = set.hash;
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
  EXPECT_EQ(fs::hard_link_count(profiles_ + "/taldrove/Wow.exe"), 2u);

  // A second creation changes nothing on disk.
  auto before = readFile(profiles_ + "/profiles.json");
  rig_.shell().recorded().clear();
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), "error: profile taldrove already exists");
  EXPECT_EQ(readFile(profiles_ + "/profiles.json"), before);
  EXPECT_TRUE(rig_.shell().recorded().all().empty());

  // Only the build's realms have profiles.
  EXPECT_EQ(call("GetProfile", {"other"}), "error: unknown server \"other\"");
  EXPECT_EQ(call("CreateProfile", {"other", base.root()}), "error: unknown server \"other\"");
  EXPECT_FALSE(fs::exists(profiles_ + "/other"));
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
  auto r = ops_.call("CreateProfile", R"(["a\u0000b",)" + json::encode(base.root()) + "]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown server \"a\\x00b\"") << r.error().message();
  EXPECT_FALSE(fs::exists(profiles_));
}

TEST_F(ProfileOps, FailedCreationRemovesWhatItMade) {
  FakeInstall base(FakeInstallOptions::without({"Scan.dll"}));
  fs::create_directory(base / "Scan.dll");
  std::string got = call("CreateProfile", {"taldrove", base.root()});
  EXPECT_EQ(got, "error: materialize base: " + base.root() + "/Scan.dll is a directory, expected file");
  EXPECT_EQ(call("GetProfile", {"taldrove"}), dto("taldrove", false));
  EXPECT_FALSE(fs::exists(profiles_ + "/taldrove"));
  EXPECT_FALSE(fs::exists(profiles_ + "/profiles.json"));

  // profiles.json cannot be written: nothing is recorded, nothing is left.
  fs::remove(base / "Scan.dll");
  writeFile(base / "Scan.dll", "scan");
  fs::create_directory(profiles_ + "/profiles.json");
  got = call("CreateProfile", {"taldrove", base.root()});
  EXPECT_TRUE(got.starts_with("error: ")) << got;
  EXPECT_EQ(call("GetProfile", {"taldrove"}), dto("taldrove", false));
  EXPECT_FALSE(fs::exists(profiles_ + "/taldrove"));
  fs::remove(profiles_ + "/profiles.json");

  // A folder that was there before the creation is not the creation's to remove.
  writeFile(profiles_ + "/taldrove/mine.txt", "mine");
  fs::remove(base / "Scan.dll");
  fs::create_directory(base / "Scan.dll");
  EXPECT_TRUE(call("CreateProfile", {"taldrove", base.root()}).starts_with("error: materialize base: "));
  EXPECT_EQ(readFile(profiles_ + "/taldrove/mine.txt"), "mine");

  fs::remove(base / "Scan.dll");
  writeFile(base / "Scan.dll", "scan");
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  EXPECT_EQ(readFile(profiles_ + "/taldrove/Scan.dll"), "scan");
}

// A base folder given relative to the working folder is kept absolute, so
// that Play from elsewhere still finds it.
TEST_F(ProfileOps, RelativeInstallationIsStoredAbsolute) {
  FakeInstall base;
  {
    CurrentDir cwd(fs::path(base.root()).parent_path().string());
    EXPECT_EQ(call("CreateProfile", {"taldrove", "WoW"}), dto("taldrove", true));
  }
  EXPECT_NE(readFile(profiles_ + "/profiles.json").find(R"("base_install": )" + json::encode(base.root())),
            std::string::npos)
      << readFile(profiles_ + "/profiles.json");
  markInstalled("taldrove");
  fs::remove(profiles_ + "/taldrove/Wow.exe");
  StubWine wine;
  ScopedEnv path("PATH", (wine.dir() + ":/usr/bin:/bin").c_str()), noWine("WINE", nullptr);
  EXPECT_EQ(call("Play", {"taldrove"}), "null");
  EXPECT_EQ(fs::hard_link_count(profiles_ + "/taldrove/Wow.exe"), 2u);
}

// The player's settings and add-ons come along as files of the profile's
// own: the game writing them never changes the installation.
TEST_F(ProfileOps, SettingsAndAddOnsComeAlongAsCopies) {
  FakeInstall base;
  writeFile(base / "WTF/Config.wtf", "SET gxResolution \"1920x1080\"\n");
  writeFile(base / "WTF/Account/ME/bindings-cache.wtf", "bindings");
  writeFile(base / "interface/addons/Questie/Questie.toc", "## Title: Questie");
  fs::create_directories(base / "interface/addons/Bagnon.disabled");
  EXPECT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  std::string game = profiles_ + "/taldrove";
  EXPECT_EQ(readFile(game + "/WTF/Config.wtf"), readFile(base / "WTF/Config.wtf"));
  EXPECT_EQ(readFile(game + "/WTF/Account/ME/bindings-cache.wtf"), "bindings");
  EXPECT_EQ(fs::hard_link_count(base / "WTF/Config.wtf"), 1u);
  EXPECT_EQ(call("CheckInstalledAddons", {"taldrove"}), R"(["Questie"])");
  // Written in place, as the game does: the installation's file stays.
  { std::ofstream(game + "/WTF/Config.wtf", std::ios::trunc) << "changed"; }
  EXPECT_EQ(readFile(base / "WTF/Config.wtf"), "SET gxResolution \"1920x1080\"\n");
  // The copy was announced with its size, unless reflinks made it free.
  bool reflinks = static_cast<bool>(platform::cloneFile(base / "WTF/Config.wtf", profiles_ + "/probe"));
  fs::remove(profiles_ + "/probe");
  std::vector<std::string> announced;
  for (const auto& l : statusLines()) {
    if (l.starts_with("Copying your")) announced.push_back(l);
  }
  int64_t bytes = 0;
  for (const char* rel :
       {"WTF/Config.wtf", "WTF/Account/ME/bindings-cache.wtf", "interface/addons/Questie/Questie.toc"})
    bytes += static_cast<int64_t>(fs::file_size(base / rel));
  if (reflinks) {
    EXPECT_TRUE(announced.empty());
  } else {
    EXPECT_EQ(announced, std::vector<std::string>{"Copying your settings and add-ons, 3 files, " +
                                                  std::to_string(bytes) + " bytes, into the profile."});
  }
}

TEST_F(ProfileOps, PlayRestoresMissingFilesAndStartsTheGameThroughWine) {
  StubWine wine;
  ScopedEnv path("PATH", (wine.dir() + ":/usr/bin:/bin").c_str()), noWine("WINE", nullptr);
  FakeInstall base;
  ASSERT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  markInstalled("taldrove");
  std::string game = profiles_ + "/taldrove";
  fs::remove(game + "/Wow.exe");
  // A copy an earlier version left cut short by a kill.
  std::string common = readFile(base / "Data/common.MPQ");
  fs::remove(game + "/Data/common.MPQ");
  writeFile(game + "/Data/common.MPQ", common.substr(0, common.size() / 2));
  rig_.shell().recorded().clear();

  EXPECT_EQ(call("Play", {"taldrove"}), "null");
  // Wow.exe is linked again; the cut copy is copied (and that is said) or,
  // where the file system has them, reflinked (and nothing is said).
  std::vector<std::string> want{"Preparing base files 1/27 — Wow.exe", "Preparing base files 10/27 — common.MPQ"};
  bool reflinks = static_cast<bool>(platform::cloneFile(base / "Wow.exe", profiles_ + "/probe"));
  fs::remove(profiles_ + "/probe");
  if (!reflinks) {
    want.push_back("Copying 1 base file, " + std::to_string(common.size()) +
                   " bytes, into the profile. This is a one-time step and may take several minutes.");
  }
  EXPECT_EQ(statusLines(), want);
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
  EXPECT_TRUE(rig_.shell().recorded().all().empty());

  FakeInstall base;
  ASSERT_EQ(call("CreateProfile", {"taldrove", base.root()}), dto("taldrove", true));
  std::string game = profiles_ + "/taldrove";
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
