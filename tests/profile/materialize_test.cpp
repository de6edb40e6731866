/*
 * Checks how the files of a base installation are brought into a profile folder: by hard link
 * where possible, by copying where linking cannot work, and not at all where a proper file is
 * already present. Most tests build a fake installation and a temporary profile, run
 * materializeBase, or materializeWith with their own link and free-space functions, and then look
 * at the result. Equal inode numbers show a link; different numbers with equal contents show a
 * copy. The enUS list has 27 files, so a full run into an empty profile sends 27 status lines,
 * plus one when bytes are to be copied.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/context/context.h"
#include "core/error/kind.h"
#include "core/platform/fs.h"
#include "core/profile/materialize.h"
#include "support/fake_install.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

// Collects the events of one run. Members are initialised in order of declaration, so events must
// stay above ctx, which is built from it. Payloads keep their JSON quotes, which is why the
// helpers below build quoted text.
struct Recorded {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Context ctx = Context().withEvents(events);
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events->all()) {
      EXPECT_EQ(e.name, "status:message");
      out.push_back(e.payload);
    }
    return out;
  }
};

// Gives 0 when stat fails. Since stat follows symbolic links, a symlink and its target give the
// same number, so a test that cares about the difference must also ask whether the path is a
// symlink.
ino_t inode(const std::string& p) {
  struct stat st = {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The one line sent before bytes are copied.
std::string copyLine(int files, const std::string& size, const std::string& why) {
  return "\"Copying " + std::to_string(files) + " base files, " + size +
         ", into the profile (the files cannot be linked here: " + why +
         "). This is a one-time step and may take several minutes.\"";
}

// Whether files in `dir` can be reflinks of one another (btrfs, xfs): there
// a refused link costs nothing, and nothing is copied or announced.
bool reflinksIn(const std::string& dir) {
  writeFile(dir + "/.probe-a", "x");
  bool yes = static_cast<bool>(platform::cloneFile(dir + "/.probe-a", dir + "/.probe-b"));
  // The probed folder is also the one under test, so the probe files must not stay in it.
  fs::remove(dir + "/.probe-a");
  fs::remove(dir + "/.probe-b");
  return yes;
}

// Sizes are read from the base on disk, so the expected totals follow the fake files if their
// contents change.
int64_t sizeOfAll(const FakeInstall& base, const std::vector<std::string>& rels) {
  int64_t n = 0;
  for (const auto& rel : rels) n += static_cast<int64_t>(fs::file_size(base / rel));
  return n;
}

// k counts from 1 and the name is the last path element only: index 9 of the recorded lines is
// "10/27" with common.MPQ, without its Data folder.
std::string line(int k, const char* name) {
  return "\"Preparing base files " + std::to_string(k) + "/27 — " + name + "\"";
}

}  // namespace

TEST(Materialize, SameVolumeProfileIsHardLinksAndASecondRunDoesNothing) {
  FakeInstall base;
  TempDir profile;
  Recorded first;
  ASSERT_TRUE(profile::materializeBase(first.ctx, base.root(), profile.path(), "enUS"));
  auto lines = first.lines();
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], line(1, "Wow.exe"));
  EXPECT_EQ(lines[9], line(10, "common.MPQ"));
  EXPECT_EQ(lines[16], line(17, "locale-enUS.MPQ"));
  EXPECT_EQ(lines[20], line(21, "patch-enUS-2.MPQ"));
  for (const auto& rel : profile::workList("enUS")) {
    // The same inode on both sides proves a hard link; comparing contents would also accept a
    // copy.
    EXPECT_EQ(inode(profile / rel), inode(base / rel)) << rel;
  }
  // Only the fixed list: the base's realm list file is not brought over.
  EXPECT_FALSE(fs::exists(profile / "Data/enUS/realmlist.wtf"));

  Recorded second;
  ASSERT_TRUE(profile::materializeBase(second.ctx, base.root(), profile.path(), "enUS"));
  // Status lines are sent only for files that need work, so a complete profile stays silent.
  EXPECT_TRUE(second.lines().empty());
}

TEST(Materialize, MissingSourcesAreSkippedAndPresentTargetsKept) {
  FakeInstall base(FakeInstallOptions::without({"WowError.exe", "Scan.dll", "Data/enUS/backup-enUS.MPQ"}));
  TempDir profile;
  // The program files that the base has are in the profile already, Wow.exe
  // with content of its own.
  for (int i = 0; i < 9; ++i) {
    // The first nine entries are the program files. Two of them are missing from the base, so
    // seven are written here.
    const auto& rel = fakeBaseFiles()[static_cast<size_t>(i)];
    if (rel != "WowError.exe" && rel != "Scan.dll") writeFile(profile / rel, "own");
  }
  Recorded run;
  ASSERT_TRUE(profile::materializeBase(run.ctx, base.root(), profile.path(), "enUS"));
  auto lines = run.lines();
  // Of 27 files, seven are already present and three have no source, which leaves 17. The
  // numbering keeps each file's place in the full list, so the first line sent is 10/27 and not
  // 1/17.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines.front(), line(10, "common.MPQ"));
  EXPECT_EQ(lines.back(), line(27, "base-enUS.MPQ"));
  for (const auto& l : lines) EXPECT_EQ(l.find("backup-enUS"), std::string::npos) << l;
  EXPECT_FALSE(fs::exists(profile / "WowError.exe"));
  // The content differs from the base's and is no beginning of it, so it counts as the profile's
  // own file and survives.
  EXPECT_EQ(readFile(profile / "Wow.exe"), "own");
  EXPECT_FALSE(fs::exists(profile / "Data/enUS/backup-enUS.MPQ"));
}

TEST(Materialize, Failures) {
  FakeInstall base(FakeInstallOptions::without({"Scan.dll"}));
  // A missing source is skipped, but a folder in a file's place is an error.
  fs::create_directory(base / "Scan.dll");
  TempDir profile;
  Context none;
  auto r = profile::materializeBase(none, base.root(), profile.path(), "enUS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), base.root() + "/Scan.dll is a directory, expected file");
  // What came before stays; nothing after it was made.
  EXPECT_TRUE(fs::exists(profile / "msvcr80.dll"));
  EXPECT_FALSE(fs::exists(profile / "unicows.dll"));

  // Each row leaves one argument empty; a single one is enough for the refusal.
  for (auto [b, p, l] : {std::tuple{"", "p", "enUS"}, {"b", "", "enUS"}, {"b", "p", ""}}) {
    auto e = profile::materializeBase(none, b, p, l);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "baseInstall, profileRoot, locale all required");
  }

  // The profile's Data folder cannot be made.
  FakeInstall good;
  TempDir blocked;
  writeFile(blocked / "Data", "a file");
  // The parent is a regular file in the way, so making the folder fails with ENOTDIR and the
  // message names the path that could not be made.
  r = profile::materializeBase(none, good.root(), blocked.path(), "enUS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mkdir " + blocked.path() + "/Data: Not a directory");

  // A path too long for the system is named once, not once per layer.
  std::string deep = good.root();
  while (deep.size() < 4100) deep += "/" + std::string(200, 'd');
  // Linux limits a path to 4096 bytes and one name to 255. Each added name has 200, so it is the
  // total length that fails, at the first file of the list.
  r = profile::materializeBase(none, deep, blocked.path(), "enUS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "stat " + deep + "/Wow.exe: File name too long");
}

TEST(Materialize, LinkFailuresCopyOnlyWhenLinkingCannotWork) {
  FakeInstall base;
  // Only errors meaning that links cannot work between these places lead to a copy. Lack of access
  // or of disk space would not be cured by copying, so those end the run. The Windows rows carry
  // no errno and are recognised by their text.
  struct Case {
    const char* name;
    Error linkError;
    bool copies;
  } cases[] = {
      {"cross-device errno", Error::sys("link a b", EXDEV), true},
      {"no hard links here", Error::sys("link a b", EOPNOTSUPP), true},
      {"not permitted", Error::sys("link a b", EPERM), true},
      {"windows: incorrect function", Error("link a b: Incorrect function."), true},
      {"windows: not same device", Error("link a b: The system cannot move the file to a different disk drive."), true},
      {"access denied", Error::sys("link a b", EACCES), false},
      {"disk full", Error::sys("link a b", ENOSPC), false},
  };
  for (const auto& c : cases) {
    TempDir profile;
    int links = 0;
    // Never touches the disk, so whatever appears in the profile came from the copy, and the
    // counter shows how many files were tried.
    auto link = [&](const std::string&, const std::string&) -> Result<void> {
      ++links;
      return fail(c.linkError);
    };
    Recorded run;
    auto r = profile::materializeWith(run.ctx, base.root(), profile.path(), "enUS", link);
    if (c.copies) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      // Every file is tried for a link even after earlier refusals, since a refusal may concern
      // only some folders.
      EXPECT_EQ(links, 27) << c.name;
      // Each file's line, then one line with what is copied, before copying;
      // reflinks copy nothing and say nothing.
      auto lines = run.lines();
      if (reflinksIn(profile.path())) {
        EXPECT_EQ(lines.size(), 27u) << c.name;
        continue;
      }
      ASSERT_EQ(lines.size(), 28u) << c.name;
      // With an errno the reason shown is just the system's text, such as that for EXDEV; without
      // one it is the whole message.
      std::string why = c.linkError.errnum() ? std::strerror(c.linkError.errnum()) : c.linkError.message();
      auto all = profile::workList("enUS");
      EXPECT_EQ(lines.back(), copyLine(27, std::to_string(sizeOfAll(base, all)) + " bytes", why)) << c.name;
      for (const auto& rel : profile::workList("enUS")) {
        EXPECT_EQ(readFile(profile / rel), fakeContent(rel)) << c.name << " " << rel;
        // Equal contents under another inode: changing the profile's file cannot change the
        // base's.
        EXPECT_NE(inode(profile / rel), inode(base / rel)) << c.name << " " << rel;
      }
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "hardlink " + base.root() + "/Wow.exe -> " + profile.path() +
                                         "/Wow.exe: " + std::strerror(c.linkError.errnum()));
      // The first failure stops the run, so one attempt is made and no target is left.
      EXPECT_EQ(links, 1) << c.name;
      EXPECT_FALSE(fs::exists(profile / "Wow.exe")) << c.name;
    }
  }
}

TEST(Materialize, AcrossDevicesCopiesWithOneTrueLine) {
  TempDir profile;
  // The copy needs two real devices, because here the refusal comes from the system and not from a
  // link function of the test.
  if (profile::sameVolume("/dev/shm", profile.path())) {
    GTEST_SKIP() << "/dev/shm and " << profile.path() << " are on one device here; no second device to copy across";
  }
  // mkdtemp replaces the X characters in place, so this must be a writable array, and the base
  // path can be built only afterwards.
  char tmpl[] = "/dev/shm/taldrove-base-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = std::string(tmpl) + "/WoW";
  makeFakeInstall(base);
  int64_t bytes = 0;
  for (const auto& rel : profile::workList("enUS")) bytes += static_cast<int64_t>(fs::file_size(base + "/" + rel));

  Recorded first;
  auto r = profile::materializeBase(first.ctx, base, profile / "p", "enUS");
  // A later run (every Play) has nothing to copy, and says nothing.
  Recorded second;
  auto r2 = profile::materializeBase(second.ctx, base, profile / "p", "enUS");
  std::string copied = readFile(profile / "p/Data/enUS/locale-enUS.MPQ");
  // Removed before the assertions, since a failing ASSERT returns from the test at once and would
  // leave the folder in /dev/shm. Everything the checks need has been read into variables by now.
  fs::remove_all(tmpl);

  ASSERT_TRUE(r) << r.error().message();
  auto lines = first.lines();
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], line(1, "Wow.exe"));
  // The 27 progress lines have the indexes 0 to 26, so the announcement of the copy is the last
  // one, at 27.
  EXPECT_EQ(lines[27], copyLine(27, std::to_string(bytes) + " bytes", std::strerror(EXDEV)));
  EXPECT_EQ(copied, fakeContent("Data/enUS/locale-enUS.MPQ"));
  ASSERT_TRUE(r2);
  EXPECT_TRUE(second.lines().empty());
}

// Links refused for only some files (Data a link to another disk): only
// those are copied, and the line counts only their bytes; a profile whose
// copy would not fit fails before any byte moves.
TEST(Materialize, CopiesAreCountedAndMustFit) {
  FakeInstall base;
  std::vector<std::string> dataFiles;
  for (const auto& rel : profile::workList("enUS")) {
    if (rel.starts_with("Data/")) dataFiles.push_back(rel);
  }
  // Refuses links for sources below Data and makes real ones for the rest, so a single run mixes
  // both ways.
  auto dataOnOtherDisk = [](const std::string& s, const std::string& t) -> Result<void> {
    if (s.find("/Data/") != std::string::npos) return fail(Error::sys("link " + s + " " + t, EXDEV));
    return platform::hardLink(s, t);
  };
  if (reflinksIn(base.root())) GTEST_SKIP() << "reflinks here: a refused link copies nothing (tested above)";
  {
    TempDir profile;
    Recorded run;
    ASSERT_TRUE(profile::materializeWith(run.ctx, base.root(), profile.path(), "enUS", dataOnOtherDisk));
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 28u);
    // Both the count and the size cover only the refused files, not all 27.
    EXPECT_EQ(lines.back(), copyLine(static_cast<int>(dataFiles.size()),
                                     std::to_string(sizeOfAll(base, dataFiles)) + " bytes", std::strerror(EXDEV)));
    EXPECT_EQ(inode(profile / "Wow.exe"), inode(base / "Wow.exe"));
    EXPECT_NE(inode(profile / "Data/common.MPQ"), inode(base / "Data/common.MPQ"));
  }
  {
    TempDir profile;
    Recorded run;
    std::string asked;
    // Reports 100 free bytes, less than the Data files need, and notes which folder was asked
    // about.
    auto nearlyFull = [&](const std::string& p) -> Result<uint64_t> {
      asked = p;
      return 100;
    };
    // Linking comes before the space check: all 27 progress lines are sent, then the run fails
    // before the copy is announced or a Data file appears.
    auto r = profile::materializeWith(run.ctx, base.root(), profile.path(), "enUS", dataOnOtherDisk, nearlyFull);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not enough free disk space in " + profile.path() + ": the profile needs " +
                                       std::to_string(sizeOfAll(base, dataFiles)) + " bytes, 100 bytes free");
    EXPECT_EQ(kindOf(r.error()), ErrorKind::diskFull);
    EXPECT_EQ(asked, profile.path());
    EXPECT_FALSE(fs::exists(profile / "Data/common.MPQ"));
    EXPECT_EQ(run.lines().size(), 27u);  // no copy announced
  }
  // Units are powers of 1024: 145438311 / 1048576 is about 138.7, and 5368709120 is exactly 5 *
  // 1024^3. KB is shown here without a decimal, MB and GB with one.
  EXPECT_EQ(profile::humanSize(145'438'311), "138.7 MB");
  EXPECT_EQ(profile::humanSize(5'368'709'120), "5.0 GB");
  EXPECT_EQ(profile::humanSize(12 * 1024), "12 KB");
}

// A base copied from Windows, in other letter cases: every file is found,
// and a profile folder's own spelling is kept rather than doubled.
TEST(Materialize, NamesInAnyLetterCase) {
  FakeInstall base;
  // Renamed from the inside out: once Data itself is "data", the paths used for its contents would
  // no longer exist.
  fs::rename(base / "Data/patch-3.MPQ", base / "Data/patch-3.mpq");
  fs::rename(base / "Data/enUS", base / "Data/enus");
  fs::rename(base / "Data", base / "data");
  fs::rename(base / "Wow.exe", base / "WoW.exe");
  TempDir profile;
  // This spelling matches neither the list's "Data" nor the base's "data", so the checks can tell
  // whose spelling was used.
  fs::create_directories(profile / "DATA");
  ASSERT_TRUE(profile::materializeBase(Context(), base.root(), profile.path(), "enUS"));
  EXPECT_EQ(inode(profile / "Wow.exe"), inode(base / "WoW.exe"));
  EXPECT_EQ(inode(profile / "DATA/patch-3.MPQ"), inode(base / "data/patch-3.mpq"));
  // DATA was there and keeps its name, while enUS is newly made and takes the list's spelling, not
  // the base's "enus".
  EXPECT_EQ(inode(profile / "DATA/enUS/locale-enUS.MPQ"), inode(base / "data/enus/locale-enUS.MPQ"));
  EXPECT_FALSE(fs::exists(profile / "Data"));
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(profile.path())) top.push_back(e.path().filename().string());
  std::ranges::sort(top);
  // Sorting is by byte value, so capitals come before small letters. Nine program files and one
  // data folder make ten entries; a second spelling of any of them would show up here.
  EXPECT_EQ(top, (std::vector<std::string>{"Battle.net.dll", "DATA", "DivxDecoder.dll", "Scan.dll", "Wow.exe",
                                           "WowError.exe", "dbghelp.dll", "ijl15.dll", "msvcr80.dll", "unicows.dll"}));
}

// An errno is found even inside a wrapped error, and message texts match in any letter case. The
// two questions stay apart: EXDEV is a cross-device error but not "links unsupported", and EACCES
// is neither.
TEST(Materialize, ErrorClassification) {
  EXPECT_TRUE(profile::isCrossDeviceErr(Error::wrap("x", Error::sys("link", EXDEV))));
  EXPECT_TRUE(profile::isCrossDeviceErr(Error("Not Same Device")));
  EXPECT_TRUE(profile::isCrossDeviceErr(Error("on a DIFFERENT DRIVE")));
  EXPECT_FALSE(profile::isCrossDeviceErr(Error::sys("link", EACCES)));
  EXPECT_TRUE(profile::isLinkUnsupportedErr(Error("Operation NOT supported")));
  EXPECT_FALSE(profile::isLinkUnsupportedErr(Error::sys("link", EXDEV)));
  EXPECT_FALSE(profile::isLinkUnsupportedErr(Error::sys("link", EACCES)));
}

TEST(CopyFile, StreamsAllBytesAndLeavesNoPartialTarget) {
  FakeInstallOptions big;
  big.locales = {};
  big.allBaseFiles = false;
  // The odd 17 bytes past 3 MiB make the copy end in a partly filled block.
  big.fileSize = 3 * 1024 * 1024 + 17;
  FakeInstall src(big);
  TempDir out;
  ASSERT_TRUE(profile::copyFile(src / "Wow.exe", out / "copy"));
  EXPECT_EQ(readFile(out / "copy"), readFile(src / "Wow.exe"));
  // Copying over an existing file truncates it.
  writeFile(out / "small", std::string(5 * 1024 * 1024, 'x'));
  // The old target is 5 MiB and the source about 3 MiB, so without truncation the last 2 MiB of
  // "x" would remain.
  ASSERT_TRUE(profile::copyFile(src / "Data/common.MPQ", out / "small"));
  EXPECT_EQ(readFile(out / "small"), readFile(src / "Data/common.MPQ"));

  // The source is opened before the target is made, so a missing source leaves no empty file
  // behind.
  auto r = profile::copyFile(src / "missing", out / "never");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + src / "missing" + ": No such file or directory");
  EXPECT_FALSE(fs::exists(out / "never"));
  // Reading fails after the target was made: the target is removed again.
  r = profile::copyFile(src / "Data", out / "partial");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(out / "partial"));
}

// A copy cut short by a kill (earlier versions copied in place under the
// final name) is copied again; a realm's own file in a base file's place is
// not, whatever its size.
TEST(Materialize, CutCopiesAreCopiedAgainAndOtherFilesKept) {
  FakeInstallOptions big;
  big.fileSize = 3 * 1024 * 1024 + 17;  // more than one read block
  FakeInstall base(big);
  const std::string full = readFile(base / "Data/common.MPQ");
  // A present file counts as cut when it is shorter than the base file and equal to its beginning.
  // The first case holds 2097157 of 3145745 bytes, and an empty file is the beginning of any file.
  // One that differs anywhere, even after 1024 equal bytes, or is as long or longer, is kept.
  struct Case {
    const char* name;
    std::string present;
    bool copiedAgain;
  } cases[] = {
      {"cut after two blocks", full.substr(0, 2 * 1024 * 1024 + 5), true},
      {"cut before the first byte", "", true},
      {"a realm's shorter file", "MPQ\x1a realm patch", false},
      {"a realm's file, same start, other end", full.substr(0, 1024) + "patched", false},
      {"a realm's longer file", full + "more", false},
      {"same size, other bytes", std::string(full.size(), 'r'), false},
  };
  for (const auto& c : cases) {
    // Cut files have to be recognised whether the replacement is then linked or copied.
    for (bool copying : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (copying ? ", copy fallback" : ", hard links"));
      TempDir profile;
      writeFile(profile / "Data/common.MPQ", c.present);
      auto link = [&](const std::string& s, const std::string& t) -> Result<void> {
        if (copying) return fail(Error::sys("link " + s + " " + t, EXDEV));
        return platform::hardLink(s, t);
      };
      auto r = profile::materializeWith(Context(), base.root(), profile.path(), "enUS", link);
      ASSERT_TRUE(r) << r.error().message();
      // Compares two truths: the file equals the base's exactly in the cases marked as copied
      // again.
      EXPECT_EQ(readFile(profile / "Data/common.MPQ") == full, c.copiedAgain);
      if (!c.copiedAgain) {
        EXPECT_EQ(readFile(profile / "Data/common.MPQ"), c.present);
      }
      EXPECT_EQ(readFile(profile / "Wow.exe"), readFile(base / "Wow.exe"));
      EXPECT_TRUE(siblingsIn(profile / "Data").empty());
    }
  }
}

// Base files that are symbolic links (a player's installation assembled
// from several disks): the profile gets the file each one points to, and a
// profile where an earlier version copied the link itself is mended.
TEST(Materialize, SymlinkedBaseFilesGiveTheirContent) {
  TempDir box;
  makeFakeInstall(box / "store");
  makeFakeInstall(box / "WoW");
  fs::remove(box / "WoW/Wow.exe");
  // A relative link is resolved from the folder that holds it, here box/WoW. The same text in a
  // profile folder would lead elsewhere, so the link itself must not be carried over.
  fs::create_symlink("../store/Wow.exe", box / "WoW/Wow.exe");
  fs::remove(box / "WoW/Data/common.MPQ");
  // An absolute link, which would still resolve from the profile; the check below that the result
  // is no symlink is what catches this one.
  fs::create_symlink(box / "store/Data/common.MPQ", box / "WoW/Data/common.MPQ");
  for (bool copying : {false, true}) {
    SCOPED_TRACE(copying ? "copy fallback" : "hard links");
    TempDir profile;
    // What an earlier version left: the relative link itself, pointing nowhere.
    fs::create_symlink("../store/Wow.exe", profile / "Wow.exe");
    auto link = [&](const std::string& s, const std::string& t) -> Result<void> {
      if (copying) return fail(Error::sys("link " + s + " " + t, EXDEV));
      return platform::hardLink(s, t);
    };
    auto r = profile::materializeWith(Context(), box / "WoW", profile.path(), "enUS", link);
    ASSERT_TRUE(r) << r.error().message();
    for (const char* rel : {"Wow.exe", "Data/common.MPQ"}) {
      EXPECT_FALSE(fs::is_symlink(profile / rel)) << rel;
      EXPECT_EQ(readFile(profile / rel), fakeContent(rel)) << rel;
      if (!copying) {
        // The hard link must go to the file in the store, since on Linux link() applied to a
        // symlink's own path would link the symlink.
        EXPECT_EQ(inode(profile / rel), inode(box / ("store/" + std::string(rel)))) << rel;
      }
    }
  }
  // Through the plain entry point as well.
  TempDir profile;
  // No link function is passed here, so the built-in way of linking must resolve the symlinks as
  // well.
  ASSERT_TRUE(profile::materializeBase(Context(), box / "WoW", profile.path(), "enUS"));
  EXPECT_EQ(readFile(profile / "Wow.exe"), fakeContent("Wow.exe"));
}
