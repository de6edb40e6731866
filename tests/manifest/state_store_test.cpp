#include "core/manifest/state_store.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "support/worker.h"
#include "support/write_faults.h"

namespace taldrove::manifest {
namespace {

// An entry as older launchers recorded it: tag, hash and time only.
manifest::ServerState entry(std::string etag, std::string hash, int64_t checked) {
  manifest::ServerState s;
  s.etag = std::move(etag);
  s.manifestHash = std::move(hash);
  s.lastChecked = checked;
  return s;
}

using testkit::FileSizeLimit;
using testkit::readFile;
using testkit::siblingsIn;
using testkit::TempDir;
using testkit::writeFile;

TEST(StateStore, FileLayoutByteForByte) {
  TempDir dir;
  auto store = StateStore::open(dir / "a/state");
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->set("zeta", entry("W/\"x<1>&\"", std::string(64, 'c'), 1700000000)));
  ASSERT_TRUE((*store)->set("Alpha", entry("", "", 0)));
  ASSERT_TRUE((*store)->set("alpha", entry("\"e1\"", std::string(64, 'a'), 42)));
  const std::string want =
      "{\n"
      "  \"servers\": {\n"
      "    \"Alpha\": {\n"
      "      \"etag\": \"\",\n"
      "      \"manifestHash\": \"\",\n"
      "      \"lastChecked\": 0\n"
      "    },\n"
      "    \"alpha\": {\n"
      "      \"etag\": \"\\\"e1\\\"\",\n"
      "      \"manifestHash\": \"" +
      std::string(64, 'a') +
      "\",\n"
      "      \"lastChecked\": 42\n"
      "    },\n"
      "    \"zeta\": {\n"
      "      \"etag\": \"W/\\\"x\\u003c1\\u003e\\u0026\\\"\",\n"
      "      \"manifestHash\": \"" +
      std::string(64, 'c') +
      "\",\n"
      "      \"lastChecked\": 1700000000\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(readFile(dir / "a/state/manifest-state.json"), want);
  EXPECT_TRUE(siblingsIn(dir / "a/state").empty());
  EXPECT_EQ(std::filesystem::status(dir / "a/state").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(StateStore::render({}), "{\n  \"servers\": {}\n}");

  // Read back whole by a new store.
  auto again = StateStore::open(dir / "a/state");
  ASSERT_TRUE(again);
  auto z = (*again)->get("zeta");
  EXPECT_EQ(z.etag, "W/\"x<1>&\"");
  EXPECT_EQ(z.lastChecked, 1700000000);
  auto none = (*again)->get("ALPHA");  // ids are exact
  EXPECT_EQ(none.etag, "");
  EXPECT_EQ(none.manifestHash, "");
  EXPECT_EQ(none.lastChecked, 0);
}

TEST(StateStore, DamagedFilesStartEmpty) {
  for (const char* content :
       {"null", "[]", "[{\"servers\":{}}]", "{}", "{\"servers\":null}", "{\"servers\":[]}",
        "{\"servers\":{\"r\":{\"lastChecked\":\"soon\"}}}", "{\"servers\":{\"r\":{}", "", "\xff\xfe"}) {
    TempDir dir;
    writeFile(dir / "manifest-state.json", content);
    auto store = StateStore::open(dir.path());
    ASSERT_TRUE(store) << content << ": " << store.error().message();
    EXPECT_EQ((*store)->get("r").lastChecked, 0) << content;
    ASSERT_TRUE((*store)->set("r", entry("e", "h", 1)));
    EXPECT_NE(readFile(dir / "manifest-state.json").find("\"r\": {"), std::string::npos);
  }
  // Unknown members and key case are tolerated as everywhere else.
  TempDir dir;
  writeFile(dir / "manifest-state.json", R"({"Servers":{"r":{"ETAG":"x","lastChecked":5,"note":1}},"v":2})");
  auto store = StateStore::open(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("r").etag, "x");
  EXPECT_EQ((*store)->get("r").lastChecked, 5);
}

TEST(StateStore, OpenFailures) {
  TempDir dir;
  // A folder where the file should be cannot be read as one.
  std::filesystem::create_directories(dir / "s/manifest-state.json");
  auto unreadable = StateStore::open(dir / "s");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message().rfind("read state: ", 0), 0u) << unreadable.error().message();

  writeFile(dir / "file", "x");
  // A folder that cannot be made fails the first record, not the start.
  auto blocked = StateStore::open(dir / "file/state");
  ASSERT_TRUE(blocked) << blocked.error().message();
  auto set = (*blocked)->set("r", entry("1", "", 1));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message().rfind("mkdir state dir: ", 0), 0u) << set.error().message();
  EXPECT_EQ((*blocked)->get("r").etag, "1");
}

TEST(StateStore, FailedWriteKeepsMemoryAndOldFile) {
  TempDir dir;
  auto store = *StateStore::open(dir.path());
  ASSERT_TRUE(store->set("a", entry("1", "", 1)));
  std::string before = readFile(dir / "manifest-state.json");
  {
    FileSizeLimit full(8);
    EXPECT_FALSE(store->set("b", entry("2", "", 2)));
  }
  EXPECT_EQ(store->get("b").etag, "2");
  EXPECT_EQ(readFile(dir / "manifest-state.json"), before);
}

TEST(StateStore, ConcurrentSets) {
  TempDir dir;
  auto store = *StateStore::open(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string id = "realm-" + std::to_string(t);
        EXPECT_TRUE(store->set(id, entry(std::to_string(i), "", i)));
        EXPECT_EQ(store->get(id).lastChecked, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reread = *StateStore::open(dir.path());
  for (int t = 0; t < 8; ++t) EXPECT_EQ(reread->get("realm-" + std::to_string(t)).lastChecked, 24);
  EXPECT_TRUE(siblingsIn(dir.path()).empty());
}

// Two launcher processes on one data folder (the web shell and a CLI) record
// their checks at once, and a third that read the file before them records
// an older version last: every realm keeps its entry and the highest
// version any of them accepted.
TEST(StateStore, ProcessesMergeTheirRecordsAndNeverLowerAVersion) {
  TempDir dir;
  auto early = *StateStore::open(dir.path());
  constexpr int kCount = 60;
  std::vector<testkit::Worker> workers;
  for (std::string realm : {"a", "b"}) {
    workers.push_back(testkit::startWorker({"record-manifest-state", dir.path(), realm, std::to_string(kCount)}));
    ASSERT_GT(workers.back().pid, 0);
  }
  for (auto& w : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ServerState old = entry("old", "", 1);
  old.version = 1;
  old.versionHash = "hash-1";
  ASSERT_TRUE(early->set("shared", old));
  EXPECT_EQ(early->get("shared").version, kCount);

  auto reread = *StateStore::open(dir.path());
  for (std::string realm : {"a", "b"}) {
    EXPECT_EQ(reread->get(realm).version, kCount) << realm;
    EXPECT_EQ(reread->get(realm).etag, realm + "-" + std::to_string(kCount)) << realm;
  }
  EXPECT_EQ(reread->get("shared").version, kCount);
  EXPECT_EQ(reread->get("shared").versionHash, "hash-" + std::to_string(kCount));
  EXPECT_EQ(reread->get("shared").etag, "old");
  EXPECT_TRUE(siblingsIn(dir.path()).empty());
}

}  // namespace
}  // namespace taldrove::manifest
