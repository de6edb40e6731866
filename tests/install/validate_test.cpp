/*
 * Builds small fake installs, damages or renames parts of them, and checks what validate returns.
 * A good folder gives a record with the root, the path of Wow.exe as found on disk, and the
 * locale; a bad one gives an error that matches kErrInvalidInstall and names the missing piece. A
 * Data folder that cannot be listed is a different failure and must not match that sentinel. That
 * test forks, because giving up root could not be undone in the test process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/install/detect.h"
#include "support/fake_install.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

TEST(Validate, LocaleIsTheFirstCompleteLocaleFolderInListingOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> locales;
    std::vector<std::string> omit;
    std::vector<std::string> extraFiles;  // files, not folders, under Data
    const char* want;                     // "" = no locale found
  } cases[] = {
      {"enUS incomplete, enGB complete", {"enUS", "enGB"}, {"Data/enUS/locale-enUS.MPQ"}, {}, "enGB"},
      {"deDE sorts before enUS", {"enUS", "deDE"}, {}, {}, "deDE"},
      {"enGB sorts before enUS", {"enUS", "enGB"}, {}, {}, "enGB"},
      // Folders copied from Windows keep any letter case; the code is reported
      // in its usual spelling.
      {"upper-case folder", {"ENUS"}, {}, {}, "enUS"},
      {"lower-case folder", {"enus"}, {}, {}, "enUS"},
      {"lower-case deDE still sorts first", {"enUS", "dede"}, {}, {}, "deDE"},
      {"a file named enUS is skipped", {"frFR"}, {}, {"Data/deDE"}, "frFR"},
      {"only a file named enUS", {}, {}, {"Data/enUS"}, ""},
      {"unknown locale folder", {"xxXX"}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    FakeInstallOptions o;
    o.locales = c.locales;
    o.omit = c.omit;
    FakeInstall wow(o);
    // Data/deDE would sort ahead of frFR, so that case passes only if plain files are passed over.
    for (const auto& f : c.extraFiles) writeFile(wow / f, "not a folder");
    auto r = install::validate(wow.root());
    if (*c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->locale, c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "not a valid WoW 3.3.5 install: no locale folder found in Data/") << c.name;
      EXPECT_TRUE(r.error().is(install::kErrInvalidInstall)) << c.name;
    }
  }
}

TEST(Validate, InvalidFoldersWrapTheSentinel) {
  // Lacks everything, yet the error names only Wow.exe: that check comes first.
  TempDir empty;
  FakeInstall noExe(FakeInstallOptions::without({"Wow.exe"}));
  FakeInstall noCommon(FakeInstallOptions::without({"Data/common.MPQ"}));
  FakeInstall noLocale(FakeInstallOptions::withLocales({}));
  FakeInstall good;
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {empty.path(), "not a valid WoW 3.3.5 install: missing Wow.exe"},
      {empty / "does/not/exist", "not a valid WoW 3.3.5 install: missing Wow.exe"},
      {noExe.root(), "not a valid WoW 3.3.5 install: missing Wow.exe"},
      // Wow.exe itself handed in as the folder.
      {good / "Wow.exe", "not a valid WoW 3.3.5 install: missing Wow.exe"},
      {noCommon.root(), "not a valid WoW 3.3.5 install: missing Data/common.MPQ"},
      {noLocale.root(), "not a valid WoW 3.3.5 install: no locale folder found in Data/"},
  };
  for (const auto& c : cases) {
    auto r = install::validate(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error) << c.path;
    EXPECT_TRUE(r.error().is(install::kErrInvalidInstall)) << c.path;
  }
}

TEST(Validate, RootIsKeptCharacterForCharacter) {
  FakeInstall wow;
  for (const std::string& root : {wow.root() + "/", wow.root() + "//", wow.root() + "/./", wow.root() + "/../WoW/"}) {
    auto r = install::validate(root);
    ASSERT_TRUE(r) << root << ": " << r.error().message();
    // root comes back exactly as given, while wowExe is a cleaned path: even with "/../WoW/" at
    // the end it is the plain folder plus /Wow.exe.
    EXPECT_EQ(r->root, root);
    EXPECT_EQ(r->wowExe, wow.root() + "/Wow.exe");
    EXPECT_EQ(r->locale, "enUS");
    EXPECT_EQ(r->version, "");
  }
  // Only existence counts: a folder named Wow.exe passes.
  FakeInstall dirExe(FakeInstallOptions::without({"Wow.exe"}));
  fs::create_directory(dirExe / "Wow.exe");
  EXPECT_TRUE(install::validate(dirExe.root()));
}

TEST(Validate, NamesAreFoundInAnyLetterCase) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> renames;  // from, to (relative)
    const char* wowExe;                                        // as found, relative
  } cases[] = {
      {"data/", {{"Data", "data"}}, "Wow.exe"},
      {"DATA/ and COMMON.MPQ", {{"Data/common.MPQ", "Data/COMMON.MPQ"}, {"Data", "DATA"}}, "Wow.exe"},
      {"WoW.exe", {{"Wow.exe", "WoW.exe"}}, "WoW.exe"},
      {"Data/enus/ with LOCALE-ENUS.MPQ",
       {{"Data/enUS/locale-enUS.MPQ", "Data/enUS/LOCALE-ENUS.MPQ"}, {"Data/enUS", "Data/enus"}},
       "Wow.exe"},
  };
  for (const auto& c : cases) {
    FakeInstall wow;
    // Applied in order, with files before their folder: once Data has become DATA, the path
    // Data/common.MPQ would no longer be found.
    for (const auto& [from, to] : c.renames) fs::rename(wow / from, wow / to);
    auto r = install::validate(wow.root());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->locale, "enUS") << c.name;
    // The path keeps the spelling on disk, WoW.exe in the third case, so that it opens on a file
    // system that tells case apart.
    EXPECT_EQ(r->wowExe, wow / c.wowExe) << c.name;
  }
}

TEST(Validate, RelativeFolderIsMadeAbsolute) {
  FakeInstall wow;
  auto parent = fs::path(wow.root()).parent_path();
  CurrentDir cwd(parent.string());
  auto r = install::validate("WoW");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->root, wow.root());
  EXPECT_EQ(r->wowExe, wow / "Wow.exe");
  // Unlike an absolute folder, a relative one is tidied as it is made absolute: the leading dot
  // and the trailing slash are gone.
  auto dotted = install::validate("./WoW/");
  ASSERT_TRUE(dotted) << dotted.error().message();
  EXPECT_EQ(dotted->root, wow.root());
}

TEST(Validate, DataListingFailureIsNoInvalidInstall) {
  FakeInstall wow;
  // Data may be searched but not listed, so common.MPQ is found and the
  // listing fails. Root reads any folder, so the check runs in a child that
  // has given up root.
  fs::permissions(fs::path(wow.root()).parent_path(), fs::perms::owner_all | fs::perms::others_exec);
  // Without read permission the folder cannot be opened for listing, but execute still lets a
  // known name be looked up. The owner bits cover a run as an ordinary user, the others bit the
  // child that left root.
  fs::permissions(wow / "Data", fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
  // A failed expectation in the child would not reach this process, so the child sends its result
  // back as text.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The group goes first: after setuid the process may no longer change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto r = install::validate(wow.root());
    std::string report = r ? "valid"
                           : std::to_string(r.error().is(install::kErrInvalidInstall)) + " " +
                                 std::to_string(r.error().errnum()) + " " + r.error().message();
    if (write(fds[1], report.data(), report.size()) < 0) _exit(3);
    // _exit ends the child here; returning would let it run on through the test program as a
    // second copy.
    _exit(0);
  }
  // The read loop sees the end only when every write end is closed, this process's copy included.
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The leading 0 is the sentinel match, false here; the errno follows, then the message.
  EXPECT_EQ(report, "0 " + std::to_string(EACCES) + " read Data dir: open " + wow.root() + "/Data: Permission denied");
}
