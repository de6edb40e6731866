// Starting the game: what the launcher's process holds (a signal mask,
// ignored signals, open connections) stays behind, and a runner named
// relative to the launcher's working folder is found from there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

// The stub writes its report under a temporary name and renames it, so a file that exists here is
// complete. If none appears in time the result is empty.
std::vector<std::string> reportOf(const std::string& path) {
  std::vector<std::string> lines;
  if (!waitFor([&] { return fs::exists(path); })) return lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The launcher's own state while the game is started; restored afterwards.
class LauncherLikeProcess {
 public:
  // Blocked signals and ignored signals both survive exec, unlike handlers, so a started game
  // would show them unless the start code resets them.
  LauncherLikeProcess() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    sigaction(SIGHUP, &ignore, &oldHup_);
    // Inheritable, as a pooled connection or an accepted socket may be.
    file_ = open("/dev/null", O_RDONLY);
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_);
  }
  // The other tests may run in this same process, so the mask and both signal actions have to be
  // put back.
  ~LauncherLikeProcess() {
    close(file_);
    close(sockets_[0]);
    close(sockets_[1]);
    sigaction(SIGHUP, &oldHup_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

 private:
  sigset_t oldMask_{};
  struct sigaction oldPipe_ {
  }, oldHup_{};
  int file_ = -1;
  int sockets_[2] = {-1, -1};
};

// The current folder belongs to the whole process. The old one is saved before the change and
// restored at the end of the scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST(StartGame, TheGameInheritsNoSignalStateAndNoDescriptorsOfTheLauncher) {
  TempDir dir;
  writeFile(dir / "profile/Wow.exe", "exe");
  std::string report = dir / "report";
  ScopedEnv to("TALDROVE_STUB_REPORT", report.c_str()), wine("WINE", TALDROVE_STUB_RUNNER);
  // Declared outside the block so that the result outlives the launcher's state, which is undone
  // before the checks. The initial failure is overwritten by the call.
  Result<long> started = fail("not run");
  {
    LauncherLikeProcess launcher;
    started = platform::startGame(dir / "profile/Wow.exe", dir / "profile");
  }
  ASSERT_TRUE(started) << started.error().message();
  auto lines = reportOf(report);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(has(lines, "cwd " + dir / "profile"));
  EXPECT_TRUE(has(lines, "arg " + dir / "profile/Wow.exe"));
  // Signal n is bit n-1 of these masks. Inherited state would show as 4002 for blocked SIGINT (2)
  // and SIGTERM (15), and as 1001 in SigIgn for SIGHUP (1) and SIGPIPE (13).
  EXPECT_TRUE(has(lines, "SigBlk:\t0000000000000000")) << testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "SigIgn:\t0000000000000000")) << testing::PrintToString(lines);
  std::vector<std::string> fds;
  for (const auto& l : lines) {
    // Cuts out the number between the two spaces: in "fd 12 /dev/null" the second space is at 5,
    // so 5 - 3 = 2 characters, "12", are kept.
    if (l.starts_with("fd ")) fds.push_back(l.substr(3, l.find(' ', 3) - 3));
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << testing::PrintToString(lines);
}

// The game runs in the profile folder, which holds no wine. A relative name looked up only after
// changing to that folder would not be found. An empty PATH element means the current folder, so
// the third case starts from bin itself.
TEST(StartGame, RelativeRunnerNamesAreTheLaunchersWorkingFolders) {
  TempDir dir;
  writeFile(dir / "profile/Wow.exe", "exe");
  fs::create_directories(dir / "bin");
  fs::create_symlink(TALDROVE_STUB_RUNNER, dir / "bin/wine");
  struct Case {
    const char* name;
    const char* workingFolder;  // of the launcher, below dir
    const char* wine;           // nullptr: unset
    const char* path;
  } cases[] = {
      {"relative $WINE", ".", "bin/wine", "/usr/bin:/bin"},
      {"relative PATH element", ".", nullptr, "/nowhere:bin:/usr/bin"},
      {"empty PATH element", "bin", nullptr, "/nowhere::/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = dir / (std::string("report-") + c.name);
    // Each case has its own report file, so a report left by an earlier case cannot satisfy the
    // wait.
    ScopedEnv to("TALDROVE_STUB_REPORT", report.c_str()), wine("WINE", c.wine), path("PATH", c.path);
    Result<long> started = fail("not run");
    {
      // Only the start happens in this folder; the scope ends before the report is read.
      WorkingFolder cwd(dir / c.workingFolder);
      started = platform::startGame(dir / "profile/Wow.exe", dir / "profile");
    }
    ASSERT_TRUE(started) << started.error().message();
    auto lines = reportOf(report);
    EXPECT_TRUE(has(lines, "cwd " + dir / "profile")) << testing::PrintToString(lines);
  }
}
