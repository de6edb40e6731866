// A launcher killed at any moment leaves every file it keeps whole: the old
// content or the new one, never a mix or a cut. A child process rewrites
// profiles.json, manifest-state.json and realmlist.wtf in a loop and is
// killed (SIGKILL) at a random moment, again and again; after each kill the
// files are checked and the next child starts from what the last one left.
// The same is done to the copy fallback of a profile on another device.
//
// The kill only ends the process; written pages stay in the system's cache,
// so this proves the sibling-and-rename order, not durability across a power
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
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>
#include <utility>

#include "core/install/realmlist.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/manifest/state_store.h"
#include "core/packages/addons.h"
#include "core/packages/staging.h"
#include "core/platform/fs.h"
#include "core/profile/materialize.h"
#include "core/profile/profile.h"
#include "support/fake_install.h"
#include "support/make_zip.h"
#include "support/temp_dir.h"
#include "support/worker.h"
#include "support/write_faults.h"

namespace taldrove {
namespace {

namespace fs = std::filesystem;

manifest::ServerState stateFor(long n) {
  return {"\"e" + std::to_string(n) + "\"", std::string(64, char('a' + n % 6)), n, 0, "", ""};
}

// The child's endless work: each round a new profile, a new state, a new
// realm list. Never returns.
// The child says once that it is at work, so the random delay before the
// kill starts there and not while a loaded machine is still starting it.
void started(int fd) {
  char one = 1;
  (void)!write(fd, &one, 1);
  close(fd);
}

// Waits for the child's word (or its end, should it fail first).
void awaitStart(int fd) {
  char one;
  while (read(fd, &one, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

// Forks a child that runs `work`, which says once on the descriptor it is
// given that it is at work and never returns; kills it `delay` after that
// word and returns its status (-1 when it could not be started). The test
// process runs no other thread here and the work starts none, so a bare fork
// is safe; work that runs threads goes to test_worker instead.
int killAtWork(const std::function<void(int ready)>& work, std::chrono::microseconds delay) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ready[0]);
    work(ready[1]);
    _exit(1);
  }
  close(ready[1]);
  awaitStart(ready[0]);
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

[[noreturn]] void writeForever(const std::string& dir, const std::string& base, int generation, int ready) {
  auto store = manifest::StateStore::open(dir + "/state");
  auto profiles = profile::Manager::open(dir + "/profiles");
  if (!store || !profiles) _exit(2);
  install::Install game;
  game.root = dir + "/game";
  game.locale = "enUS";
  for (long i = 0;; ++i) {
    long n = long(generation) * 1000000 + i;
    if (!(*store)->set("r1", stateFor(n))) _exit(3);
    if (!install::writeRealmlist(game, "logon" + std::to_string(n) + ".example")) _exit(4);
    if (!(*profiles)->create(Context(), "p" + std::to_string(n), base, "enUS")) _exit(5);
    if (i == 0) started(ready);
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
    int status = killAtWork([&](int ready) { writeForever(dir.path(), base.root(), generation, ready); },
                            std::chrono::microseconds(delayUs(rng)));
    ASSERT_NE(status, -1) << "fork: " << std::strerror(errno);
    // Killed, not stopped by a failure of its own.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status) << " in generation " << generation;
    if (!testkit::siblingsIn(dir / "state").empty() || !testkit::siblingsIn(dir / "game/Data/enUS").empty() ||
        !testkit::siblingsIn(dir / "profiles").empty())
      ++killedMidWrite;

    if (fs::exists(statePath)) {
      std::string bytes = testkit::readFile(statePath);
      auto v = json::parse(bytes);
      ASSERT_TRUE(v) << "generation " << generation << ": " << bytes;
      auto store = manifest::StateStore::open(dir / "state");
      ASSERT_TRUE(store);
      long n = long((*store)->get("r1").lastChecked);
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
      auto m = profile::Manager::open(dir / "profiles");
      ASSERT_TRUE(m) << m.error().message();
      // Every recorded profile has its folder: the record is written after it.
      for (const auto& item : v->items()) {
        auto p = profile::Profile::fromJson(item);
        ASSERT_TRUE(p);
        EXPECT_TRUE(fs::exists(p->root + "/Wow.exe")) << p->serverId;
      }
    }
  }
  // A following run works on what the last kill left, siblings included.
  auto store = manifest::StateStore::open(dir / "state");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("r1", stateFor(7)));
  EXPECT_EQ(testkit::readFile(statePath), manifest::StateStore::render({{"r1", stateFor(7)}}));
  auto profiles = profile::Manager::open(dir / "profiles");
  ASSERT_TRUE(profiles);
  ASSERT_TRUE((*profiles)->create(Context(), "after", base.root(), "enUS"));
  EXPECT_TRUE((*profiles)->get("after"));
  install::Install game{};
  game.root = dir / "game";
  game.locale = "enUS";
  ASSERT_TRUE(install::writeRealmlist(game, "logon.after.example"));
  EXPECT_EQ(testkit::readFile(realmlistPath), "set realmlist logon.after.example\r\n");
  // Not asserted (it depends on timing), but shown so a run that never hit a
  // write can be noticed.
  std::cout << killedMidWrite << " of 120 kills left a sibling behind\n";
}

// A profile on another device gets copies of the base files. The child
// copies them, removes them and copies them again, and is killed while doing
// so; each file in the profile is then missing or whole, never cut.
[[noreturn]] void copyForever(const std::string& base, const std::string& profileRoot, int ready) {
  auto acrossDevices = [](const std::string& s, const std::string& t) -> Result<void> {
    return fail(Error::sys("link " + s + " " + t, EXDEV));
  };
  auto files = profile::workList("enUS");
  for (;;) {
    if (!profile::materializeWith(Context(), base, profileRoot, "enUS", acrossDevices)) _exit(3);
    for (const auto& rel : files) (void)platform::remove(profileRoot + "/" + rel);
    if (ready >= 0) started(std::exchange(ready, -1));
  }
}

TEST(CrashSafety, KilledCopyFallbackLeavesNoCutFile) {
  testkit::TempDir dir;
  testkit::FakeInstallOptions large;
  large.allBaseFiles = false;
  large.allLocaleFiles = false;
  large.fileSize = 4 << 20;
  testkit::FakeInstall base(large);
  std::string profileRoot = dir / "profile";
  std::vector<std::string> present;
  for (const auto& rel : profile::workList("enUS")) {
    if (fs::exists(base / rel)) present.push_back(rel);
  }
  ASSERT_EQ(present.size(), 3u);
  std::map<std::string, std::string> whole;
  for (const auto& rel : present) whole[rel] = testkit::readFile(base / rel);

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 40000);
  int killedMidCopy = 0;
  for (int generation = 0; generation < 40; ++generation) {
    int status = killAtWork([&](int ready) { copyForever(base.root(), profileRoot, ready); },
                            std::chrono::microseconds(delayUs(rng)));
    ASSERT_NE(status, -1) << "fork: " << std::strerror(errno);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status) << " in generation " << generation;
    if (!testkit::siblingsIn(profileRoot).empty() || !testkit::siblingsIn(profileRoot + "/Data").empty() ||
        !testkit::siblingsIn(profileRoot + "/Data/enUS").empty())
      ++killedMidCopy;
    for (const auto& rel : present) {
      std::string path = profileRoot + "/" + rel;
      if (!fs::exists(path)) continue;
      // Compared by size first: a 4 MiB mismatch message helps no one.
      ASSERT_EQ(fs::file_size(path), whole[rel].size()) << rel << " in generation " << generation;
      ASSERT_TRUE(testkit::readFile(path) == whole[rel]) << rel << " in generation " << generation;
    }
  }
  // A following run completes the profile and sweeps what the kills left.
  ASSERT_TRUE(profile::materializeBase(Context(), base.root(), profileRoot, "enUS"));
  for (const auto& rel : present) EXPECT_TRUE(testkit::readFile(profileRoot + "/" + rel) == whole[rel]) << rel;
  EXPECT_TRUE(testkit::siblingsIn(profileRoot + "/Data").empty());
  EXPECT_TRUE(testkit::siblingsIn(profileRoot + "/Data/enUS").empty());
  std::cout << killedMidCopy << " of 40 kills left a sibling behind\n";
}

// Every file below a folder with its content; empty when there is none.
std::map<std::string, std::string> contentsOf(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : testkit::readFile(e.path().string());
  }
  return out;
}

// Two versions of a pack of two add-ons, with different files and contents,
// large enough that unpacking one takes a while.
std::vector<testkit::ZipEntry> addonPack(int version) {
  std::vector<testkit::ZipEntry> entries;
  for (std::string addon : {"Foo", "Bar"}) {
    entries.push_back(testkit::file("Pack/" + addon + "/" + addon + ".toc", "v" + std::to_string(version)));
    for (int i = 0; i < 12 + 6 * version; ++i) {
      std::string body(40 * 1024, char('a' + (i + version) % 26));
      entries.push_back(testkit::file("Pack/" + addon + "/f" + std::to_string(i) + ".lua", body));
    }
  }
  return entries;
}

// A child reinstalls one version of the pack after the other and is killed
// at a random moment: each add-on folder is then absent (before the first
// install), or the old or the new version complete, never a mix.
TEST(CrashSafety, KilledAddonInstallsLeaveWholeVersions) {
  testkit::TempDir dir;
  const std::string addons = dir / "AddOns";
  std::string zips[2] = {dir / "v0.zip", dir / "v1.zip"};
  std::map<std::string, std::string> versions[2][2];  // [version][Foo, Bar]
  for (int v = 0; v < 2; ++v) {
    testkit::makeZip(zips[v], addonPack(v));
    PathLocks locks;
    std::string ref = dir / ("ref" + std::to_string(v));
    fs::create_directories(ref);
    ASSERT_TRUE(packages::installAddonArchive(Context(), locks, zips[v], ref));
    versions[v][0] = contentsOf(ref + "/Foo");
    versions[v][1] = contentsOf(ref + "/Bar");
  }
  fs::create_directories(addons);

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 40000);
  int killedMidInstall = 0;
  for (int generation = 0; generation < 100; ++generation) {
    // Unpacking runs threads, so the child is a program of its own rather
    // than a fork of this process.
    auto worker = testkit::startWorker({"install-addons", addons, std::to_string(generation), zips[0], zips[1]},
                                       /*signalsReady=*/true);
    ASSERT_GT(worker.pid, 0) << std::strerror(errno);
    testkit::awaitReady(worker);
    pid_t child = worker.pid;
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status) << " in generation " << generation;
    for (const auto& e : fs::directory_iterator(addons))
      if (e.path().filename().string().starts_with(packages::kStagePrefix)) {
        ++killedMidInstall;
        break;
      }
    for (int a = 0; a < 2; ++a) {
      auto now = contentsOf(addons + (a == 0 ? "/Foo" : "/Bar"));
      EXPECT_TRUE(now.empty() || now == versions[0][a] || now == versions[1][a])
          << (a == 0 ? "Foo" : "Bar") << " mixed in generation " << generation << " (" << now.size() << " files)";
    }
  }
  // The next install sweeps what the kills left and lists only add-ons.
  PathLocks locks;
  ASSERT_TRUE(packages::installAddonArchive(Context(), locks, zips[1], addons));
  EXPECT_EQ(contentsOf(addons + "/Foo"), versions[1][0]);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(addons)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Foo"}));
  std::cout << killedMidInstall << " of 100 kills left a staging folder behind\n";
}

}  // namespace
}  // namespace taldrove
