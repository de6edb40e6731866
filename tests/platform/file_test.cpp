// The one write path: a file under its name is always whole, an existing
// name (a hard link into the player's installation, a symbolic link) is never
// written through, and siblings left by killed processes are swept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

TEST(NewFile, ReplacesLinksAtTheTargetWithoutWritingThroughThem) {
  TempDir dir;
  writeFile(dir / "player/Wow.exe", "the player's own file");
  fs::create_directories(dir / "profile");
  // A hard link shares its data with the player's file, so opening it for writing would change
  // both. Only putting a new file under the name keeps them apart.
  fs::create_hard_link(dir / "player/Wow.exe", dir / "profile/hard");
  fs::create_symlink(dir / "player/Wow.exe", dir / "profile/soft");
  // The last name does not exist yet, so the same call is also checked where there is nothing to
  // replace.
  for (const char* name : {"hard", "soft", "new"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform::writeFile(dir / ("profile/" + std::string(name)), "realm file", 0644));
    EXPECT_EQ(readFile(dir / ("profile/" + std::string(name))), "realm file");
    EXPECT_FALSE(fs::is_symlink(dir / ("profile/" + std::string(name))));
  }
  EXPECT_EQ(readFile(dir / "player/Wow.exe"), "the player's own file");
  EXPECT_TRUE(siblingsIn(dir / "profile").empty());
}

TEST(NewFile, DroppedOrFailedLeavesTheOldFileAndNoSibling) {
  TempDir dir;
  writeFile(dir / "kept.json", "old");
  {
    auto out = platform::NewFile::create(dir / "kept.json", 0644);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->file().write("half of the ne"));
    // While the file is open, its content lives in one sibling. Leaving the block without a commit
    // destroys the object, which removes that sibling and leaves the old file untouched.
    EXPECT_EQ(siblingsIn(dir.path()).size(), 1u);
  }
  EXPECT_EQ(readFile(dir / "kept.json"), "old");
  EXPECT_TRUE(siblingsIn(dir.path()).empty());

  {
    // Two bytes are allowed and eleven are written, so the write itself fails, before anything
    // could take the target's name.
    FileSizeLimit full(2);
    auto r = platform::writeFile(dir / "kept.json", "new content", 0644);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().errnum(), EFBIG) << r.error().message();
  }
  EXPECT_EQ(readFile(dir / "kept.json"), "old");
  EXPECT_TRUE(siblingsIn(dir.path()).empty());

  // Without replacing: a name that is taken stays as it is.
  auto out = platform::NewFile::create(dir / "kept.json", 0600);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->file().write("secret"));
  // A taken name is no obstacle to create() or to writing; it is refused only here. The object is
  // still alive at the checks below, so the failed commit itself has removed the sibling.
  auto r = out->commit(platform::NewFile::Replace::no);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum(), EEXIST);
  EXPECT_EQ(readFile(dir / "kept.json"), "old");
  EXPECT_TRUE(siblingsIn(dir.path()).empty());
}

TEST(NewFile, ModeIsSetAtCreation) {
  TempDir dir;
  // With an empty umask nothing is masked off, so the 0600 must come from create() itself. The
  // umask belongs to the whole process and is put back at once.
  mode_t old = umask(0);
  auto out = platform::NewFile::create(dir / "key.pem", 0600);
  umask(old);
  ASSERT_TRUE(out);
  struct stat st = {};
  // Checked on the open descriptor before the commit, so a key is not readable by others even
  // while it is being written.
  ASSERT_EQ(fstat(out->file().descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(out->commit());
  ASSERT_EQ(stat((dir / "key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NewFile, ConcurrentWritersOfOneNameNeverShowAPartialFile) {
  TempDir dir;
  const std::string target = dir / "realmlist.wtf";
  ASSERT_TRUE(platform::writeFile(target, std::string(4096, 'a'), 0644));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string s = readFile(target);
      // Each version is 4096 copies of one letter, so a short read or a second letter reveals a
      // partial or mixed file.
      if (s.size() != 4096 || s.find_first_not_of(s[0]) != std::string::npos) ++bad;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    // Six threads of one process write the same target, so the process id alone cannot keep their
    // siblings apart.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (!platform::writeFile(target, std::string(4096, char('b' + t)), 0644)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers have ended, so the reader keeps looking during all 600
  // replacements.
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(siblingsIn(dir.path()).empty());
}

TEST(NewFile, SweepsSiblingsOfEndedProcessesOnly) {
  TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id and could pass for a running
  // one.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string dead = ".taldrove-" + std::to_string(child) + "-leftover.tmp";
  std::string running = ".taldrove-1-writing.tmp";  // init never ends
  std::string mine = ".taldrove-" + std::to_string(getpid()) + "-mine.tmp";
  for (const auto& n : {dead, running, mine, std::string(".taldrove-x.tmp"), std::string("profiles.json.tmp")}) {
    writeFile(dir / n, "x");
  }
  // Any write into the folder triggers the sweep. It removes a sibling only if its name carries
  // the id of an ended process, so names without an id stay.
  ASSERT_TRUE(platform::writeFile(dir / "profiles.json", "[]", 0644));
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / running));
  EXPECT_TRUE(fs::exists(dir / mine));
  EXPECT_TRUE(fs::exists(dir / ".taldrove-x.tmp"));
  EXPECT_TRUE(fs::exists(dir / "profiles.json.tmp"));
}

TEST(FileSystem, PathsWithANulByteAreRefused) {
  TempDir dir;
  writeFile(dir / "notgame/Wow.exe", "x");
  std::string cut = dir / "notgame";
  // The length is given because a plain literal would end at the NUL: one byte for it, four for
  // "/../" and nine for the word make 14. A C call would stop there too and act on the existing
  // "notgame" folder.
  cut += std::string("\0/../elsewhere", 14);
  auto info = platform::fileInfo(cut);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().errnum(), EINVAL);
  EXPECT_NE(info.error().message().find("path contains a NUL byte"), std::string::npos) << info.error().message();
  EXPECT_FALSE(platform::writeFile(cut, "x", 0644));
  EXPECT_FALSE(platform::mkdirAll(cut));
  EXPECT_FALSE(platform::readDir(cut));
  EXPECT_FALSE(platform::File::open(cut + "/Wow.exe"));
  EXPECT_FALSE(platform::remove(cut + "/Wow.exe"));
  EXPECT_TRUE(fs::exists(dir / "notgame/Wow.exe"));
}
