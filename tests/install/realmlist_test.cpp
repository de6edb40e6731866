/*
 * Runs writeRealmlist against throwaway install folders and checks both what it returns and what
 * it leaves on disk. A call checks its arguments, finds or makes the locale folder, writes a
 * sibling file and renames that over realmlist.wtf. That last step is what keeps the old file when
 * a write fails, leaves a hard-linked copy alone and spares readers half a line. siblingsIn shows
 * whether a temporary file stayed behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/install/realmlist.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

TEST(WriteRealmlist, OneLineReplacingTheFileWhole) {
  TempDir root;
  writeFile(root / "Data/enUS/realmlist.wtf", "set realmlist old\r\nset patchlist x\r\nmore\r\n");
  install::Install inst{root.path(), "enUS", "", ""};
  ASSERT_TRUE(install::writeRealmlist(inst, "127.0.0.1"));
  std::string got = readFile(root / "Data/enUS/realmlist.wtf");
  EXPECT_EQ(got, "set realmlist 127.0.0.1\r\n");
  // The 14 characters of "set realmlist ", 9 of the address and 2 for the line end make 25, so
  // nothing of the longer old file may remain.
  EXPECT_EQ(got.size(), 25u);
  EXPECT_TRUE(siblingsIn(root / "Data/enUS").empty());

  // Not trimmed, quoted or checked; the locale folder is made when missing.
  install::Install fr{root.path(), "frFR", "", ""};
  ASSERT_TRUE(install::writeRealmlist(fr, " logon.example:3724 <x> "));
  EXPECT_EQ(readFile(root / "Data/frFR/realmlist.wtf"), "set realmlist  logon.example:3724 <x> \r\n");

  // A profile spelled otherwise keeps its one file: no second Data or
  // realmlist.wtf beside it.
  TempDir win;
  writeFile(win / "data/ENUS/Realmlist.WTF", "set realmlist old\r\n");
  ASSERT_TRUE(install::writeRealmlist(install::Install{win.path(), "enUS", "", ""}, "127.0.0.1"));
  EXPECT_EQ(readFile(win / "data/ENUS/Realmlist.WTF"), "set realmlist 127.0.0.1\r\n");
  // Both checks need a file system that tells letter case apart; elsewhere the existing data
  // folder would answer to Data as well.
  EXPECT_FALSE(std::filesystem::exists(win / "Data"));
  EXPECT_FALSE(std::filesystem::exists(win / "data/ENUS/realmlist.wtf"));
}

TEST(WriteRealmlist, EmptyAddressComesFirstAndTouchesNothing) {
  TempDir root;
  // null passes no record at all. The address is judged before the record, so an empty one gives
  // the same error with or without a record.
  struct Case {
    const char* name;
    std::string rootPath, locale, address;
    bool null;
    const char* error;
  } cases[] = {
      {"empty address", root.path(), "enUS", "", false, "realmlist address is empty"},
      {"empty address and locale", root.path(), "", "", false, "realmlist address is empty"},
      {"empty address, no record", "", "", "", true, "realmlist address is empty"},
      {"empty locale", root.path(), "", "1.2.3.4", false, "install missing Root or Locale"},
      {"empty root", "", "enUS", "1.2.3.4", false, "install missing Root or Locale"},
      {"no record", "", "", "1.2.3.4", true, "install missing Root or Locale"},
  };
  for (const auto& c : cases) {
    install::Install inst{c.rootPath, c.locale, "", ""};
    auto r = install::writeRealmlist(c.null ? nullptr : &inst, c.address);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(r.error().is(install::kErrEmptyRealmlist), c.address.empty()) << c.name;
  }
  // The cases that have a root share this one, so a single look at the end shows that none of them
  // made even the Data folder.
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(WriteRealmlist, FailuresKeepTheEarlierFile) {
  TempDir root;
  // The locale folder's place is taken by a file.
  writeFile(root / "Data/enUS", "a file");
  install::Install inst{root.path(), "enUS", "", ""};
  auto r = install::writeRealmlist(inst, "1.2.3.4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mkdir locale dir: mkdir " + root.path() + "/Data/enUS: Not a directory");

  // The rename cannot replace a folder: the sibling goes, the folder stays.
  fs::create_directories(root / "Data/deDE/realmlist.wtf/keep");
  install::Install de{root.path(), "deDE", "", ""};
  r = install::writeRealmlist(de, "1.2.3.4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("rename realmlist: rename ")) << r.error().message();
  EXPECT_TRUE(siblingsIn(root / "Data/deDE").empty());
  EXPECT_TRUE(fs::exists(root / "Data/deDE/realmlist.wtf/keep"));

  // Writing the sibling fails (the disk is full): the old file is untouched.
  writeFile(root / "Data/frFR/realmlist.wtf", "set realmlist old\r\n");
  install::Install fr{root.path(), "frFR", "", ""};
  {
    // The new line needs 14 + 7 + 2 = 23 bytes, so a limit of 4 stops it part way. The braces end
    // the limit before the checks run.
    FileSizeLimit full(4);
    r = install::writeRealmlist(fr, "1.2.3.4");
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("write tmp realmlist: write ")) << r.error().message();
  EXPECT_EQ(readFile(root / "Data/frFR/realmlist.wtf"), "set realmlist old\r\n");
  EXPECT_TRUE(siblingsIn(root / "Data/frFR").empty());
}

TEST(WriteRealmlist, HardLinkedFileInTheBaseIsNeverChanged) {
  TempDir base, profile;
  writeFile(base / "Data/enUS/realmlist.wtf", "set realmlist base.example\r\n");
  fs::create_directories(profile / "Data/enUS");
  // Both names now lead to one inode, so writing in place through the profile would change the
  // base as well.
  fs::create_hard_link(base / "Data/enUS/realmlist.wtf", profile / "Data/enUS/realmlist.wtf");
  struct stat before = {};
  ASSERT_EQ(stat((base / "Data/enUS/realmlist.wtf").c_str(), &before), 0);
  ASSERT_EQ(before.st_nlink, 2u);

  install::Install inst{profile.path(), "enUS", "", ""};
  ASSERT_TRUE(install::writeRealmlist(inst, "realm.example"));

  struct stat after = {};
  struct stat prof = {};
  ASSERT_EQ(stat((base / "Data/enUS/realmlist.wtf").c_str(), &after), 0);
  ASSERT_EQ(stat((profile / "Data/enUS/realmlist.wtf").c_str(), &prof), 0);
  EXPECT_EQ(readFile(base / "Data/enUS/realmlist.wtf"), "set realmlist base.example\r\n");
  // The rename gave the profile's name a new file, so the base keeps its inode and drops from two
  // links to one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_NE(prof.st_ino, before.st_ino);
  EXPECT_EQ(readFile(profile / "Data/enUS/realmlist.wtf"), "set realmlist realm.example\r\n");
}

// Two syncs of one realm write its realm list at once: every call succeeds
// and a reader only ever finds one whole line.
TEST(WriteRealmlist, ConcurrentWritersEachSucceedAndTheFileIsAlwaysWhole) {
  TempDir root;
  install::Install inst{root.path(), "enUS", "", ""};
  // Puts a whole file in place before the reader starts, so there is a line to find from the first
  // read.
  ASSERT_TRUE(install::writeRealmlist(inst, "first.example"));
  const std::string path = root / "Data/enUS/realmlist.wtf";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string s = readFile(path);
      // Every address used here ends in .example, so one check fits whichever writer came last, as
      // in "set realmlist writer2.example".
      if (!s.starts_with("set realmlist ") || !s.ends_with(".example\r\n")) ++torn;
    }
  });
  std::vector<std::thread> writers;
  // Sized before the threads start; each writer touches only its own slot, so no lock is needed.
  std::vector<std::string> errors(4);
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 100 && errors[t].empty(); ++i) {
        auto r = install::writeRealmlist(inst, "writer" + std::to_string(t) + ".example");
        if (!r) errors[t] = r.error().message();
      }
    });
  }
  // Writers are joined before stop is set, so the reader runs alongside them to the end, and
  // errors is read only once no thread writes to it.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(siblingsIn(root / "Data/enUS").empty());
}
