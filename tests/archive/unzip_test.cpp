/*
 * Checks how archives are unpacked: each test builds a ZIP, extracts it into a temporary folder
 * and compares the resulting tree, contents, modes, error text or recorded events. Archives that
 * libzip would not write are made by changing bytes after the ZIP is closed. Tests of failures and
 * ordering run both with 0 workers and with several, and expect the same outcome, because threads
 * must not alter which error is reported or which files remain. The first tests cover the rule
 * that finds a folder shared by all names, which extraction then strips.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/archive/unzip.h"
#include "core/json/value.h"
#include "support/make_zip.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

// A context whose events are recorded.
struct Recorder {
  // Declared before the context, whose initialiser uses it. The pointer is shared, so the test can
  // read the events after the run.
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Context ctx = Context().withEvents(events);

  std::vector<std::string> statusLines() const {
    std::vector<std::string> out;
    // The payload is a JSON string; decoding it lets tests compare plain text.
    for (const auto& e : events->named("status:message")) out.push_back(json::parse(e.payload)->text());
    return out;
  }
};

std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> out;
  // The root must exist, or the iterator throws. Folders get a trailing slash to tell them from
  // files, and the sort below is needed because directory order is unspecified.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

unsigned permOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the nine permission bits and drops the file type and set-id bits. A file that cannot be
  // examined gives 0, which no case expects.
  return st.st_mode & 0777;
}

}  // namespace

// The root is the first path segment with its slash, provided that the names share it. The match
// is on the whole segment and with case, so "Gamex/b" and "game/b" both break "Game/". A bare
// "Game" does not break it, but a top-level "readme.txt" does. Names starting with a slash and an
// empty list have no root.
TEST(CommonRoot, Rule) {
  struct Case {
    std::vector<std::string> names;
    std::string root;
  } cases[] = {
      {{"Addon/", "Addon/Addon.toc", "Addon/core.lua"}, "Addon/"},
      {{"Addon/Addon.toc", "Addon/core.lua"}, "Addon/"},
      {{"Addon/Addon.toc", "Other/Other.toc"}, ""},
      {{"readme.txt", "Addon/Addon.toc"}, ""},
      {{"Game/a", "Game"}, "Game/"},
      {{"Game/a", "game/b"}, ""},
      {{"Game/a", "Gamex/b"}, ""},
      {{"/abs/a", "/abs/b"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(archive::commonRoot(c.names), c.root) << c.names.size();
}

class Unzip : public ::testing::Test {
 protected:
  // Comes first because the paths below are built from it.
  TempDir tmp_;
  std::string zipPath_ = tmp_ / "a.zip";
  std::string dest_ = tmp_ / "out";
  Recorder rec_;

  // Writes the archive over any earlier one, then unpacks it. The destination is not created here,
  // so tests can check whether unzip made it.
  Result<void> extract(const std::vector<ZipEntry>& entries, std::string_view label = "Installing") {
    makeZip(zipPath_, entries);
    return archive::unzip(rec_.ctx, zipPath_, dest_, label);
  }
};

TEST_F(Unzip, CommonRootRemovedWithOrWithoutItsFolderEntry) {
  for (bool withFolder : {true, false}) {
    // A new destination for each round, so files left by the first cannot satisfy the second.
    TempDir d;
    std::vector<ZipEntry> entries = {file("Game/Data/x.MPQ", "mpq"), file("Game/Wow.exe", "exe")};
    if (withFolder) entries.insert(entries.begin(), folder("Game/"));
    makeZip(zipPath_, entries);
    ASSERT_TRUE(archive::unzip(rec_.ctx, zipPath_, d.path(), "L")) << withFolder;
    EXPECT_EQ(filesUnder(d.path()), (std::vector<std::string>{"Data/", "Data/x.MPQ", "Wow.exe"}));
    EXPECT_EQ(readFile(d / "Data/x.MPQ"), "mpq");
  }
}

TEST_F(Unzip, NamesKeptWithoutCommonRoot) {
  ASSERT_TRUE(extract({file("readme.txt", "r"), file("Addon/Addon.toc"), file("Other/Other.toc")}));
  EXPECT_EQ(filesUnder(dest_),
            (std::vector<std::string>{"Addon/", "Addon/Addon.toc", "Other/", "Other/Other.toc", "readme.txt"}));
}

// "Game" does not stop "Game/" from being the common root, but it lacks the slash and so is not
// shortened. Stripping it would leave an empty name.
TEST_F(Unzip, EntryNamedLikeTheRootWithoutSlashKeepsItsName) {
  ASSERT_TRUE(extract({file("Game/a.txt", "a"), file("Game", "g")}));
  EXPECT_EQ(readFile(dest_ + "/Game"), "g");
  EXPECT_EQ(readFile(dest_ + "/a.txt"), "a");
}

TEST_F(Unzip, ProgressEveryTenthFileAndTheLast) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back(file("Pack/f" + std::to_string(i)));
  makeZip(zipPath_, entries);
  // Worker threads must not change what the page sees, nor its order.
  for (int workers : {3, 0}) {
    // Without this the second run would add its four reports to those of the first, and the counts
    // below would not hold.
    rec_.events->clear();
    ASSERT_TRUE(archive::unzip(rec_.ctx, zipPath_, dest_, "Installing", {workers})) << workers;
  }
  // Reports come after files 1, 11 and 21 and after the last one: 1 of 25 is 4%, 11 is 44%, 21 is
  // 84%.
  EXPECT_EQ(rec_.statusLines(), (std::vector<std::string>{"Installing: 4%...", "Installing: 44%...",
                                                          "Installing: 84%...", "Installing: 100%..."}));
  auto progress = rec_.events->named("download:progress");
  ASSERT_EQ(progress.size(), 4u);
  // The counts are entries, not bytes, and the file name is the one left after "Pack/" was
  // stripped.
  EXPECT_EQ(progress[0].payload, R"({"file":"f0","downloaded":1,"total":25,"bytesPerSec":0,"overallPct":4})");
  EXPECT_EQ(progress[1].payload, R"({"file":"f10","downloaded":11,"total":25,"bytesPerSec":0,"overallPct":44})");
  EXPECT_EQ(progress[3].payload, R"({"file":"f24","downloaded":25,"total":25,"bytesPerSec":0,"overallPct":100})");
  // Status line before its progress event, for every report.
  auto names = rec_.events->names();
  for (size_t i = 0; i < names.size(); i += 2) {
    EXPECT_EQ(names[i], "status:message");
    EXPECT_EQ(names[i + 1], "download:progress");
  }
}

TEST_F(Unzip, PercentageIsCutNotRounded) {
  // 3 files: the first report is 33.33...%, the second (last) 100%.
  ASSERT_TRUE(extract({file("a"), file("b"), file("c")}, "Extracting game files"));
  // The second file gives no report, being neither the first, nor ten after it, nor the last.
  EXPECT_EQ(rec_.statusLines(),
            (std::vector<std::string>{"Extracting game files: 33%...", "Extracting game files: 100%..."}));
}

TEST_F(Unzip, NoFinalReportWhenTheLastEntryIsAFolder) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 24; ++i) entries.push_back(file("f" + std::to_string(i)));
  // The folder counts towards the total of 25, so the first file is still 4%. As the last entry it
  // makes no report itself, and 100% never appears.
  entries.push_back(folder("last/"));
  ASSERT_TRUE(extract(entries));
  EXPECT_EQ(rec_.statusLines(),
            (std::vector<std::string>{"Installing: 4%...", "Installing: 44%...", "Installing: 84%..."}));
  EXPECT_TRUE(fs::is_directory(dest_ + "/last"));
}

TEST_F(Unzip, EmptyArchiveCreatesAndReportsNothing) {
  // The end-of-central-directory record alone (libzip will not write one).
  writeFile(zipPath_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // Four signature bytes and 18 zero bytes describe an archive with no entries, so there is
  // nothing to create the destination for.
  ASSERT_TRUE(archive::unzip(rec_.ctx, zipPath_, dest_, "L"));
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(rec_.events->all().empty());
}

// A mode with no permission bits at all counts as not recorded and gives a writable file. Once
// some bits are set, a missing owner write bit means read-only: 0044 becomes 0444, while 0200
// becomes 0644.
TEST_F(Unzip, OnlyReadOnlyIsCarriedOverFromTheRecordedMode) {
  // The owner can always read what is unpacked, and write it unless the
  // archive says read-only; set-id and execute bits are not carried over.
  struct Case {
    const char* name;
    ZipEntry entry;
    unsigned perm;
  } cases[] = {
      {"unix mode 0", unixEntry("zero", 0100000), 0644},
      {"no type, no mode", unixEntry("bare", 0), 0644},
      {"unix read-only", unixEntry("ro", 0100444), 0444},
      {"unix owner without write", unixEntry("others", 0100044), 0444},
      {"unix write-only", unixEntry("wo", 0100200), 0644},
      {"unix set-id program", unixEntry("run.sh", 0104755), 0644},
      {"dos read-only", dosEntry("dos_ro", 0x01), 0444},
      {"dos archive bit", dosEntry("dos", 0x20), 0644},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  ::mode_t old = ::umask(022);
  // Has to run between the two umask calls: a mask of 022 turns 0666 into 0644, whatever mask the
  // user has. The result is asserted only after the old mask is back, because a failed ASSERT
  // returns at once.
  auto r = extract(entries);
  ::umask(old);
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& c : cases) EXPECT_EQ(permOf(dest_ + "/" + c.entry.name), c.perm) << c.name;
  EXPECT_EQ(readFile(dest_ + "/zero"), "x");

  // A second run over files of mode 0 replaces them.
  makeZip(zipPath_, {unixEntry("zero", 0100000, "again")});
  auto again = archive::unzip(rec_.ctx, zipPath_, dest_, "L");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(readFile(dest_ + "/zero"), "again");
}

// On POSIX, renaming over a file needs permission on its folder only, so a plain replacement would
// succeed here. That a read-only file stops the run is a rule of its own, and the old content must
// survive it.
TEST_F(Unzip, ReadOnlyFileIsNotReplacedOnASecondRun) {
  ASSERT_TRUE(extract({unixEntry("ro.txt", 0100444, "first")}));
  makeZip(zipPath_, {unixEntry("ro.txt", 0100444, "second")});
  auto r = archive::unzip(rec_.ctx, zipPath_, dest_, "L");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + dest_ + "/ro.txt: Permission denied");
  EXPECT_EQ(readFile(dest_ + "/ro.txt"), "first");
  EXPECT_EQ(filesUnder(dest_), std::vector<std::string>{"ro.txt"});  // no temporary file left
}

TEST_F(Unzip, ExistingFilesAreReplacedNotWrittenInto) {
  // A profile file can be a hard link into the player's installation: that
  // installation's copy must keep its content.
  writeFile(tmp_ / "install/Wow.exe", "original");
  fs::create_directories(dest_);
  // Both names now share one file on disk, so writing into it would also change the installation's
  // copy. Replacing the directory entry leaves that copy alone.
  fs::create_hard_link(tmp_ / "install/Wow.exe", dest_ + "/Wow.exe");
  writeFile(dest_ + "/keep.txt", "mine");
  // A link lying in the destination is replaced, not followed.
  fs::create_symlink(tmp_ / "outside.txt", dest_ + "/link.txt");
  // The link points to a file that does not exist, so following it would create outside.txt. The
  // file keep.txt is not in the archive and must stay.
  ASSERT_TRUE(extract({file("Wow.exe", "patched"), file("link.txt", "regular")}));
  EXPECT_EQ(readFile(dest_ + "/Wow.exe"), "patched");
  EXPECT_EQ(readFile(tmp_ / "install/Wow.exe"), "original");
  // symlink_status looks at the entry itself; a check that follows links could not tell a link
  // from a file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest_ + "/link.txt")));
  EXPECT_EQ(readFile(dest_ + "/link.txt"), "regular");
  EXPECT_FALSE(fs::exists(tmp_ / "outside.txt"));
  EXPECT_EQ(readFile(dest_ + "/keep.txt"), "mine");
}

TEST_F(Unzip, ArchiveThatCannotBeRead) {
  auto missing = archive::unzip(rec_.ctx, tmp_ / "missing.zip", dest_, "L");
  ASSERT_FALSE(missing);
  // A missing archive must stay recognisable as such by its kind of error, not just by the
  // message.
  EXPECT_TRUE(missing.error().notExist()) << missing.error().message();

  writeFile(zipPath_, "this is not a zip archive, only some text that is long enough");
  auto notZip = archive::unzip(rec_.ctx, zipPath_, dest_, "L");
  ASSERT_FALSE(notZip);
  EXPECT_EQ(notZip.error().message(), zipPath_ + ": Not a zip archive");
  EXPECT_FALSE(fs::exists(dest_));
}

// Archives an attacker or a broken tool could produce. Whatever happens, no
// file may appear outside the destination, and failures must say what failed.
TEST(UnzipHostile, NothingLandsOutsideTheDestination) {
  // The process id keeps test runs at the same time from seeing each other's file. The "absolute"
  // case expects this path below the destination, without its leading slash.
  std::string absolute = "/tmp/taldrove-evil-" + std::to_string(::getpid());
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;                    // "" = succeeds; else a part of the message
    std::vector<std::string> files = {};  // relative to the destination, when it succeeds
    // Changes the finished archive; left null when makeZip can build the case directly.
    std::function<void(const std::string&)> patch = nullptr;
  } cases[] = {
      {"parent", {file("ok.txt"), file("../evil")}, "/evil: illegal file path"},
      {"climb", {file("a/../../evil")}, "/evil: illegal file path"},
      {"deep climb", {file("x/y/../../../../evil")}, "illegal file path"},
      {"absolute", {file(absolute)}, "", {absolute.substr(1)}},
      {"dot", {file("ok.txt"), file(".")}, "/out: illegal file path"},
      {"resolves to destination", {file("ok.txt"), file("a/..")}, "/out: illegal file path"},
      {"symlink entry", {unixEntry("link", 0120777, "/etc/passwd")}, "", {"link"}},
      {"symlink then file below it", {unixEntry("link", 0120777, "/tmp"), file("link/evil")}, "link: Not a directory"},
      {"duplicate names",
       {file("dup1", "first"), file("dup2", "second")},
       "",
       {"dup1"},
       [](const std::string& p) { patchBytes(p, "dup2", "dup1"); }},
      {"file where a folder must go", {file("top.txt"), file("x"), file("x/y")}, "x: Not a directory"},
      {"folder where a file must go", {file("top.txt"), file("d/f"), file("d")}, "d: Is a directory"},
      {"damaged entry",
       {file("ok.txt"), ZipEntry{"bad.bin", "payload-0123456789-payload", false, true, std::nullopt, 0}},
       "read bad.bin in archive: CRC error",
       {},
       [](const std::string& p) { patchBytes(p, "payload-0123456789", "payload-0123456780"); }},
      {"backslashes are ordinary characters here", {file("..\\evil"), file("a\\b")}, "", {"..\\evil", "a\\b"}},
  };
  for (int workers : {0, 3})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " with " + std::to_string(workers) + " workers");
      // The archive lies in a folder of its own, so box holds nothing but the destination, and
      // anything else found there has escaped.
      TempDir box, archiveDir;
      std::string zipPath = archiveDir / "h.zip";
      std::string dest = box / "out";
      makeZip(zipPath, c.entries);
      if (c.patch) c.patch(zipPath);
      auto r = archive::unzip(Context(), zipPath, dest, "L", {workers});
      if (c.error.empty()) {
        EXPECT_TRUE(r) << r.error().message();
        for (const auto& f : c.files) {
          // Links are not followed, so an entry recorded as a symlink passes only if it was
          // written as a plain file.
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest + "/" + f))) << f;
        }
      } else {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
      }
      // Checked after failures too: a run that stops half-way must neither write beside the
      // destination nor leave temporary files.
      for (const auto& f : filesUnder(box.path())) {
        EXPECT_TRUE(f.starts_with("out/") || f == "out/") << "outside: " << f;
        EXPECT_EQ(f.find(".tmp"), std::string::npos) << "left behind: " << f;
      }
      // Looks at the real absolute path without following links, so even a dangling link there
      // would be noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(absolute)));
    }
}

// The bad name stands third, after a file and a folder that could have been unpacked. Since not
// even the destination exists, names are checked ahead of the first write.
TEST(UnzipHostile, PathGuardRefusesBeforeAnythingIsWritten) {
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    TempDir box;
    makeZip(box / "h.zip", {file("first.txt", "1"), folder("d/"), file("../evil"), file("after.txt")});
    auto r = archive::unzip(Context(), box / "h.zip", box / "out", "L", {workers});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), box.path() + "/evil: illegal file path");
    EXPECT_FALSE(fs::exists(box / "out"));
  }
}

// An entry must hold what the archive declares: a few KiB that inflate to
// 64 MiB under a declared 16 bytes, or data that ends early, fail the run
// and leave nothing of that entry.
TEST(UnzipHostile, DeclaredSizeIsEnforced) {
  // 64 << 20 is 67,108,864 zero bytes, which compress to very little.
  const std::string bomb(64 << 20, '\0');
  struct Case {
    const char* name;
    std::string content;
    uint32_t declared;
    std::string error;
  } cases[] = {
      {"inflates beyond", bomb, 16, "read big.bin in archive: more data than its declared size of 16 bytes"},
      // libzip finds this one itself.
      {"ends early", "twelve bytes", 100, "read big.bin in archive: Zip archive inconsistent"},
  };
  for (int workers : {0, 3})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(workers) + " workers");
      TempDir box;
      makeZip(box / "h.zip", {file("a.txt", "a"), file("big.bin", c.content), file("z.txt", "z")});
      // Done after the archive is closed, because makeZip records the true size.
      setDeclaredSize(box / "h.zip", "big.bin", c.declared);
      // Picks out the large case and proves that its archive really is small, below 102,400 bytes.
      if (c.content.size() > 1000) {
        EXPECT_LT(fs::file_size(box / "h.zip"), 100u << 10);
      }
      auto r = archive::unzip(Context(), box / "h.zip", box / "out", "L", {workers});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      // The entry before the failing one stays, and neither the failing entry nor the one after it
      // leaves a file.
      EXPECT_EQ(filesUnder(box / "out"), std::vector<std::string>{"a.txt"});
    }
}

TEST(UnzipWorkers, FirstFailureInArchiveOrderIsReported) {
  // Damaged entries at positions 3 and 30 among many good ones: whichever a
  // worker meets first, the earlier one is reported, and all before it exist.
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 40; ++i) {
    std::string content = "good-" + std::to_string(i) + std::string(2000, 'g');
    if (i == 3 || i == 30) content = "damaged-" + std::to_string(i) + "-0123456789";
    // Stored without compression, so that the text to damage stands in the archive byte for byte.
    entries.push_back(ZipEntry{"f" + std::to_string(i), content, false, true, std::nullopt, 0});
  }
  for (int workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    TempDir box;
    makeZip(box / "h.zip", entries);
    // Changes the last digit while the recorded checksum stays. The dash after the number keeps
    // this pattern from matching inside "damaged-30-".
    patchBytes(box / "h.zip", "damaged-3-0123456789", "damaged-3-0123456780");
    patchBytes(box / "h.zip", "damaged-30-0123456789", "damaged-30-0123456780");
    Recorder rec;
    auto r = archive::unzip(rec.ctx, box / "h.zip", box / "out", "L", {workers});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read f3 in archive: CRC error");
    // The entries before the failing one, and nothing after it: workers
    // that ran ahead have not left their files.
    EXPECT_EQ(filesUnder(box / "out"), (std::vector<std::string>{"f0", "f1", "f2"}));
    // Only the report of the first entry: the one of entry 11 would come after the failure.
    EXPECT_EQ(rec.statusLines(), std::vector<std::string>{"L: 2%..."});
  }
}

TEST(UnzipWorkers, OverlappingNamesKeepArchiveOrder) {
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    TempDir box;
    std::vector<ZipEntry> entries;
    for (int round = 0; round < 6; ++round) {
      // Each round has its own name and content at first; the names are made equal later, so the
      // content tells which entry was written last.
      entries.push_back(file("same" + std::to_string(round), "v" + std::to_string(round)));
      entries.push_back(file("dir" + std::to_string(round) + "/f", "in a folder"));
    }
    // Placed last, so its failure comes when the entries before it are already in place. It cannot
    // replace the folder made for "dir0/f".
    entries.push_back(file("dir0", "where a folder is"));
    makeZip(box / "h.zip", entries);
    // Rewrites same1 to same5 as same0, which has the same length. All occurrences change, so both
    // places where a ZIP records a name agree.
    for (int round = 1; round < 6; ++round) patchBytes(box / "h.zip", "same" + std::to_string(round), "same0");
    auto r = archive::unzip(Context(), box / "h.zip", box / "out", "L", {workers});
    // Holds although the run fails as a whole: the error at the last entry does not undo earlier
    // ones. Workers finishing out of order must not let an older duplicate win.
    EXPECT_EQ(readFile(box / "out/same0"), "v5");  // the last of six duplicates wins
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + box.path() + "/out/dir0: Is a directory");
  }
}
