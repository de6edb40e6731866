// A launcher killed at any moment leaves every file it keeps whole: the old
// content or the new one, never a mix or a cut. A child process rewrites
// profiles.json, manifest-state.json and realmlist.wtf in a loop and is
// killed (SIGKILL) at a random moment, again and again; after each kill the
// files are checked and the next child starts from what the last one left.
//
// The kill only ends the process; written pages stay in the system's cache,
// so this proves the .tmp-and-rename order, not durability across a power
// cut. An fsync of the file and its folder before and after the rename would
// add the latter; fsync_cost measures it. On this machine's ext4 disk, with
// other builds running (load 10-22), three runs of 300 writes each gave
// 0.7-2.6 ms per write without fsync and 10.8-27.9 ms with: about ten times
// as much. These files are written a few times per player action, so even
// that would not be felt; but a kill, the fault this launcher meets in
// practice, needs none of it, and ext4 (the usual Linux file system) already
// writes out a file renamed over an existing one before it commits the
// rename. The write path stays as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <iostream>
#include <thread>

#include "core/install/realmlist.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/manifest/state_store.h"
#include "core/profile/profile.h"
#include "support/fake_install.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace taldrove {
namespace {

namespace fs = std::filesystem;

manifest::ServerState stateFor(long n) {
  return {"\"e" + std::to_string(n) + "\"", std::string(64, char('a' + n % 6)), n};
}

// The child's endless work: each round a new profile, a new state, a new
// realm list. Never returns.
[[noreturn]] void writeForever(const std::string& dir, const std::string& base, int generation) {
  auto store = manifest::StateStore::Open(dir + "/state");
  auto profiles = profile::NewManager(dir + "/profiles");
  if (!store || !profiles) _exit(2);
  install::Install game;
  game.Root = dir + "/game";
  game.Locale = "enUS";
  for (long i = 0;; ++i) {
    long n = long(generation) * 1000000 + i;
    if (!(*store)->Set("r1", stateFor(n))) _exit(3);
    if (!install::WriteRealmlist(game, "logon" + std::to_string(n) + ".example")) _exit(4);
    if (!(*profiles)->Create(Context(), "p" + std::to_string(n), base, "enUS")) _exit(5);
  }
}

TEST(CrashSafety, KilledWritersLeaveWholeFiles) {
  testkit::TempDir dir;
  testkit::FakeInstallOptions small;
  small.allBaseFiles = false;
  small.allLocaleFiles = false;
  testkit::FakeInstall base(small);
  std::string statePath = dir / "state/manifest-state.json";
  std::string realmlistPath = dir / "game/Data/enUS/realmlist.wtf";
  std::string indexPath = dir / "profiles/profiles.json";
  const std::regex realmlistLine("set realmlist logon([0-9]+)\\.example\r\n");

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 30000);
  int killedMidWrite = 0;
  for (int generation = 0; generation < 120; ++generation) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(dir.path(), base.root(), generation);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Killed, not stopped by a failure of its own.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status) << " in generation " << generation;
    if (!testkit::siblingsIn(dir / "state").empty() || !testkit::siblingsIn(dir / "game/Data/enUS").empty() ||
        !testkit::siblingsIn(dir / "profiles").empty())
      ++killedMidWrite;

    if (fs::exists(statePath)) {
      std::string bytes = testkit::readFile(statePath);
      auto v = json::parse(bytes);
      ASSERT_TRUE(v) << "generation " << generation << ": " << bytes;
      auto store = manifest::StateStore::Open(dir / "state");
      ASSERT_TRUE(store);
      long n = long((*store)->Get("r1").LastChecked);
      EXPECT_EQ(bytes, manifest::StateStore::render({{"r1", stateFor(n)}})) << "generation " << generation;
    }
    if (fs::exists(realmlistPath)) {
      std::string line = testkit::readFile(realmlistPath);
      EXPECT_TRUE(std::regex_match(line, realmlistLine)) << "generation " << generation << ": " << line;
    }
    if (fs::exists(indexPath)) {
      std::string bytes = testkit::readFile(indexPath);
      auto v = json::parse(bytes);
      ASSERT_TRUE(v) << "generation " << generation << ": " << bytes;
      ASSERT_TRUE(v->isArray());
      auto m = profile::NewManager(dir / "profiles");
      ASSERT_TRUE(m) << m.error().message();
      // Every recorded profile has its folder: the record is written after it.
      for (const auto& item : v->items()) {
        auto p = profile::Profile::fromJson(item);
        ASSERT_TRUE(p);
        EXPECT_TRUE(fs::exists(p->Root + "/Wow.exe")) << p->ServerID;
      }
    }
  }
  // A following run works on what the last kill left, .tmp siblings included.
  auto store = manifest::StateStore::Open(dir / "state");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->Set("r1", stateFor(7)));
  EXPECT_EQ(testkit::readFile(statePath), manifest::StateStore::render({{"r1", stateFor(7)}}));
  auto profiles = profile::NewManager(dir / "profiles");
  ASSERT_TRUE(profiles);
  ASSERT_TRUE((*profiles)->Create(Context(), "after", base.root(), "enUS"));
  EXPECT_TRUE((*profiles)->Get("after"));
  install::Install game{};
  game.Root = dir / "game";
  game.Locale = "enUS";
  ASSERT_TRUE(install::WriteRealmlist(game, "logon.after.example"));
  EXPECT_EQ(testkit::readFile(realmlistPath), "set realmlist logon.after.example\r\n");
  // Not asserted (it depends on timing), but shown so a run that never hit a
  // write can be noticed.
  std::cout << killedMidWrite << " of 120 kills left a .tmp sibling behind\n";
}

}  // namespace
}  // namespace taldrove
