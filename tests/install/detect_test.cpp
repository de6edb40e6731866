/*
 * Checks how game installs are found and reported, from the candidate paths up to the operations
 * the launcher offers. The first tests call the install functions directly and change the
 * process's environment or working folder to steer them. The others start a launcher on a
 * temporary home with a fake shell, call operations by name with JSON arguments and compare the
 * JSON text that comes back. Dropped paths are the exception: their outcome is read from the
 * events the shell recorded, not from the reply.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/install/detect.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

// The order is part of the contract: all suffixes on c: come before the first on d:, and the home
// folders follow the drives.
TEST(CommonPaths, WineDrivesThenTheHomeFolder) {
  const char* suffixes[] = {"/Program Files/World of Warcraft",
                            "/Program Files (x86)/World of Warcraft",
                            "/Games/World of Warcraft",
                            "/World of Warcraft",
                            "/WoW",
                            "/WoW 3.3.5a",
                            "/World of Warcraft 3.3.5a"};
  // Four drive letters times seven suffixes give 28 paths, with the suffix changing fastest.
  auto drives = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const char* l : {"c:", "d:", "e:", "f:"}) {
      for (const char* s : suffixes) out.push_back(prefix + "/dosdevices/" + l + s);
    }
    return out;
  };
  // Takes the list by value, so the append changes a copy.
  auto plus = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  struct Case {
    // Without a prefix the drives are looked for in .wine below the home folder. Without a home
    // the two home folders drop out, and with neither set the list is empty.
    const char* prefix;  // nullptr = unset
    const char* home;
    std::vector<std::string> want;
  } cases[] = {
      {"/p", "/h", plus(drives("/p"), {"/h/Desktop/World of Warcraft", "/h/Documents/World of Warcraft"})},
      {"", "/h", plus(drives("/h/.wine"), {"/h/Desktop/World of Warcraft", "/h/Documents/World of Warcraft"})},
      {nullptr, "/h", plus(drives("/h/.wine"), {"/h/Desktop/World of Warcraft", "/h/Documents/World of Warcraft"})},
      {"/p", "", drives("/p")},
      {"/p", nullptr, drives("/p")},
      {nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    ScopedEnv prefix("WINEPREFIX", c.prefix), home("HOME", c.home);
    auto got = install::commonPaths();
    EXPECT_EQ(got, c.want) << (c.prefix ? c.prefix : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  ScopedEnv prefix("WINEPREFIX", "/p"), home("HOME", "/h");
  // 28 drive paths plus 2 home folders. Index 27 is the last drive path: three full drives of 7
  // plus offset 6. The check is an ASSERT because that index needs the list to be long enough.
  ASSERT_EQ(install::commonPaths().size(), 30u);
  EXPECT_EQ(install::commonPaths().front(), "/p/dosdevices/c:/Program Files/World of Warcraft");
  EXPECT_EQ(install::commonPaths()[27], "/p/dosdevices/f:/World of Warcraft 3.3.5a");
}

// The six candidates shrink to two: the empty folder is no install, "WoW/" resolves to a, the
// differently cased name and the trailing slash share b's key, and the last entry repeats a.
TEST(DetectAmong, AbsoluteOrderedAndEachFolderOnce) {
  FakeInstall a, b(FakeInstallOptions::withLocales({"deDE"}));
  TempDir bad;
  // Relative candidates are made absolute against the working folder.
  fs::path cwd = fs::current_path();
  // From the parent of a's root, the relative candidate "WoW/" names a itself.
  fs::current_path(fs::path(a.root()).parent_path());
  std::string upper = b.root().substr(0, b.root().size() - 3) + "wow";  // same key as b's
  makeFakeInstall(upper, FakeInstallOptions::withLocales({"frFR"}));    // valid, but its key was seen
  auto found = install::detectAmong({bad.path(), "WoW/", b.root(), upper, b.root() + "/", a.root()});
  // Put back before the assertions, because a failing ASSERT returns early and would leave later
  // tests in a temporary folder.
  fs::current_path(cwd);

  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].root, a.root());
  EXPECT_EQ(found[0].locale, "enUS");
  EXPECT_EQ(found[1].root, b.root());
  // The locale shows which folder was kept: b came before its differently cased twin, so deDE is
  // reported and not frFR.
  EXPECT_EQ(found[1].locale, "deDE");
}

namespace {

// Runs the launcher with WINEPREFIX and HOME inside the rig's own home, so installs on the
// developer's machine can't show up. The order of members matters: home_ refers into rig_, and
// both variables are built from home_. SetUp starts the launcher only once they are set.
class InstallOps : public ::testing::Test {
 protected:
  LauncherRig rig_;
  const TempDir& home_ = rig_.home();
  ScopedEnv wineprefix_{"WINEPREFIX", (home_ / "prefix").c_str()};
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  const std::shared_ptr<FakeShell>& shell_ = rig_.fakeShell();

  void SetUp() override { ASSERT_TRUE(rig_.start(app::embeddedConfig())); }
  std::string call(std::string_view op, std::string_view args) { return rig_.call(op, args); }
  static std::string args(std::initializer_list<std::string> items) { return jsonArgs(items); }
};

}  // namespace

TEST_F(InstallOps, DetectInstallsFindsBothInCandidateOrder) {
  EXPECT_EQ(call("DetectInstalls", "[]"), "[]");
  // An ordinary folder named "d:" is enough here, since candidates are plain paths below
  // dosdevices.
  std::string d = home_ / "prefix/dosdevices/d:/WoW";
  std::string c = home_ / "prefix/dosdevices/c:/Games/World of Warcraft";
  std::string desk = home_ / "Desktop/World of Warcraft";
  // Created in the order d:, Desktop, c:, yet reported as c:, d:, Desktop, so the result can't
  // come from the order of creation.
  makeFakeInstall(d, FakeInstallOptions::withLocales({"frFR"}));
  makeFakeInstall(desk);
  makeFakeInstall(c);
  EXPECT_EQ(call("DetectInstalls", "[]"), R"([{"root":)" + json::encode(c) + R"(,"locale":"enUS"},{"root":)" +
                                              json::encode(d) + R"(,"locale":"frFR"},{"root":)" + json::encode(desk) +
                                              R"(,"locale":"enUS"}])");
}

TEST_F(InstallOps, ValidateInstallPassesTheErrorUnchanged) {
  FakeInstall wow;
  // The root comes back exactly as it was passed, trailing slash included.
  EXPECT_EQ(call("ValidateInstall", args({wow.root() + "/"})),
            R"({"root":)" + json::encode(wow.root() + "/") + R"(,"locale":"enUS"})");
  EXPECT_EQ(call("ValidateInstall", args({home_ / "nothing"})),
            "error: not a valid WoW 3.3.5 install: missing Wow.exe");
  // The caller already has the answer, so neither success nor failure may raise an event as well.
  EXPECT_TRUE(shell_->recorded().all().empty());
}

TEST_F(InstallOps, BrowseForInstall) {
  FakeInstall wow, broken(FakeInstallOptions::without({"Data/common.MPQ"}));
  // Each call below uses up one answer in this order, giving null, an install and an error in
  // turn.
  shell_->queueFolderAnswer("");
  shell_->queueFolderAnswer(wow.root());
  shell_->queueFolderAnswer(broken.root());
  EXPECT_EQ(call("BrowseForInstall", "[]"), "null");
  EXPECT_EQ(call("BrowseForInstall", "[]"), R"({"root":)" + json::encode(wow.root()) + R"(,"locale":"enUS"})");
  EXPECT_EQ(call("BrowseForInstall", "[]"), "error: not a valid WoW 3.3.5 install: missing Data/common.MPQ");
  EXPECT_EQ(shell_->dialogTitles(), std::vector<std::string>(3, "Select your World of Warcraft install folder"));
  EXPECT_TRUE(shell_->recorded().all().empty());
}

// The operation itself replies null whatever happens; success and failure are told apart by the
// event's name and payload.
TEST_F(InstallOps, EveryDropOutcomeIsOneEvent) {
  FakeInstall good, good2(FakeInstallOptions::withLocales({"deDE"})), noLocale(FakeInstallOptions::withLocales({}));
  TempDir other;
  writeFile(other / "notes.txt", "hi");
  writeFile(other / "picture.png", "png");
  writeFile(noLocale / "WOW.EXE", "upper");
  writeFile(good2 / "WOW.EXE", "upper");
  std::string goodJson = R"({"root":)" + json::encode(good.root()) + R"(,"locale":"enUS"})";
  const std::string noExe = R"("No Wow.exe in dropped items. Drop Wow.exe, the install folder, or use Browse.")";
  const std::string notFull =
      R"("Wow.exe found, but its folder is not a full install (missing Data/\u003clocale\u003e/...). Use Browse to pick the full WoW folder, or drop the folder itself.")";
  // The cases fix which outcome wins. A valid install beats failures before or after it. Failing
  // that, a Wow.exe in an incomplete folder outranks a later folder's error, and among folder
  // errors the last one is reported. If nothing dropped was a folder or a Wow.exe, the general
  // hint is sent.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    const char* event;
    std::string payload;
  } cases[] = {
      {"the folder", {good.root()}, "drop:install", goodJson},
      {"its Wow.exe", {good / "Wow.exe"}, "drop:install", goodJson},
      {"upper-case WOW.EXE of a full install",
       {good2 / "WOW.EXE"},
       "drop:install",
       R"({"root":)" + json::encode(good2.root()) + R"(,"locale":"deDE"})"},
      {"WOW.EXE of a folder without locale", {noLocale / "WOW.EXE"}, "drop:error", notFull},
      {"folder without Wow.exe", {other.path()}, "drop:error", R"("not a valid WoW 3.3.5 install: missing Wow.exe")"},
      {"text file and picture", {other / "notes.txt", other / "picture.png"}, "drop:error", noExe},
      {"nothing that exists", {other / "gone"}, "drop:error", noExe},
      {"no paths", {}, "drop:error", noExe},
      {"invalid then valid folder", {other.path(), good.root()}, "drop:install", goodJson},
      {"valid then anything", {good.root(), other.path(), noLocale / "WOW.EXE"}, "drop:install", goodJson},
      {"Wow.exe failure then a folder failure", {noLocale / "WOW.EXE", other.path()}, "drop:error", notFull},
      {"folder failure last",
       {noLocale.root(), other.path()},
       "drop:error",
       R"("not a valid WoW 3.3.5 install: missing Wow.exe")"},
  };
  for (const auto& c : cases) {
    // Events pile up in the shared shell, so without this the count of one would fail from the
    // second case on.
    shell_->recorded().clear();
    std::string list = "[";
    // A size above 1 means something already follows the opening bracket, so a comma is due.
    for (const auto& p : c.paths) list += (list.size() > 1 ? "," : "") + json::encode(p);
    list += "]";
    // The operation takes one argument that is itself a list, hence the second pair of brackets:
    // two paths become [["a","b"]].
    EXPECT_EQ(call("HandleDroppedPaths", "[" + list + "]"), "null") << c.name;
    auto all = shell_->recorded().all();
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(all[0].name, c.event) << c.name;
    EXPECT_EQ(all[0].payload, c.payload) << c.name;
  }
}

TEST_F(InstallOps, DropsFromTheShellReachTheHandler) {
  FakeInstall wow;
  shell_->drop({wow / "Wow.exe"});
  // No operation is called here, so there is no reply to wait for and the event may arrive later.
  // The ASSERT also guards the access to all[0].
  ASSERT_TRUE(waitFor([&] { return !shell_->recorded().all().empty(); }));
  auto all = shell_->recorded().all();
  EXPECT_EQ(all[0].name, "drop:install");
  EXPECT_EQ(all[0].payload, R"({"root":)" + json::encode(wow.root()) + R"(,"locale":"enUS"})");
}
