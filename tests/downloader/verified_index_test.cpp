#include "core/downloader/verified_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/fs.h"
#include "support/site.h"
#include "support/temp_dir.h"

namespace taldrove::downloader {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;

class VerifiedIndexTest : public ::testing::Test {
 public:
  testkit::TempDir dir;
  std::string state() const { return dir / "state"; }
  std::string root() const { return dir / "profile"; }
  std::string base() const { return dir / "base"; }
  std::string dest() const { return root() + "/Data/patch-4.MPQ"; }
  const std::string body = testkit::patterned(4096, 3);
  const std::string sha = testkit::sha256Hex(body);

  void SetUp() override {
    fs::create_directories(state());
    fs::create_directories(root() + "/Data");
    fs::create_directories(base() + "/Data");
    testkit::writeFile(dest(), body);
  }
  // Records the file as checked by a digest read that began `after` past its
  // last change, as a sync some time later would.
  VerifiedIndex recorded(int64_t after = 10 * kSecond) {
    auto idx = VerifiedIndex::open(state(), root());
    auto fi = platform::fileInfo(dest()).value();
    idx.record("Data/patch-4.MPQ", dest(), sha, fi, std::max(fi.mtimeNs, fi.ctimeNs) + after);
    return idx;
  }
  // Writes `bytes` into the existing file (no new inode) and puts its
  // modification time back, as copying tools that keep times do.
  static void rewriteKeepingTime(const std::string& path, const std::string& bytes) {
    auto mtime = fs::last_write_time(path);
    {
      std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::last_write_time(path, mtime);
  }
};

TEST_F(VerifiedIndexTest, UnchangedFileIsTakenAsVerified) {
  auto idx = recorded();
  EXPECT_TRUE(idx.matches("Data/patch-4.MPQ", dest(), sha));
  // Another expected digest (a new manifest) is never taken from the index.
  EXPECT_FALSE(idx.matches("Data/patch-4.MPQ", dest(), std::string(64, 'a')));
  EXPECT_FALSE(idx.matches("Data/other.MPQ", dest(), sha));
}

// Each change a player or a tool can make to the file must send it back to
// the full digest check.
TEST_F(VerifiedIndexTest, AnyStatChangeMeansAFullCheck) {
  struct Case {
    const char* name;
    std::function<void(VerifiedIndexTest&)> change;
  };
  const std::vector<Case> cases = {
      {"touched",
       [](VerifiedIndexTest& t) {
         fs::last_write_time(t.dest(), fs::last_write_time(t.dest()) + std::chrono::seconds(1));
       }},
      {"same size rewritten, time put back",
       [](VerifiedIndexTest& t) { rewriteKeepingTime(t.dest(), testkit::patterned(4096, 4)); }},
      {"grown", [](VerifiedIndexTest& t) { testkit::writeFile(t.dest(), t.body + "x"); }},
      {"replaced by a new file",
       [](VerifiedIndexTest& t) {
         testkit::writeFile(t.dest() + ".new", t.body);
         fs::rename(t.dest() + ".new", t.dest());
       }},
      {"removed", [](VerifiedIndexTest& t) { fs::remove(t.dest()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::writeFile(dest(), body);
    auto idx = recorded();
    ASSERT_TRUE(idx.matches("Data/patch-4.MPQ", dest(), sha));
    c.change(*this);
    EXPECT_FALSE(idx.matches("Data/patch-4.MPQ", dest(), sha));
  }
}

// A profile file is often a hard link to the player's own base file. The
// player patching the base file in place (its times kept) changes the bytes
// the profile sees; only the change time tells.
TEST_F(VerifiedIndexTest, BaseFileChangedBehindAHardLink) {
  fs::remove(dest());
  testkit::writeFile(base() + "/Data/patch-4.MPQ", body);
  fs::create_hard_link(base() + "/Data/patch-4.MPQ", dest());
  auto idx = recorded();
  ASSERT_TRUE(idx.matches("Data/patch-4.MPQ", dest(), sha));
  rewriteKeepingTime(base() + "/Data/patch-4.MPQ", testkit::patterned(4096, 5));
  EXPECT_FALSE(idx.matches("Data/patch-4.MPQ", dest(), sha));

  // The profile name pointed at another base file of the same size and times.
  idx = recorded();
  ASSERT_TRUE(idx.matches("Data/patch-4.MPQ", dest(), sha));
  testkit::writeFile(base() + "/Data/other.MPQ", body);
  fs::last_write_time(base() + "/Data/other.MPQ", fs::last_write_time(dest()));
  fs::remove(dest());
  fs::create_hard_link(base() + "/Data/other.MPQ", dest());
  EXPECT_FALSE(idx.matches("Data/patch-4.MPQ", dest(), sha));
}

// A file changed in the same clock tick as its check could keep its times.
TEST_F(VerifiedIndexTest, EntryFromACheckRightAfterAChangeIsNotTrusted) {
  auto idx = recorded(0);
  EXPECT_FALSE(idx.matches("Data/patch-4.MPQ", dest(), sha));
}

TEST_F(VerifiedIndexTest, FileChangedWhileReadIsNotRecorded) {
  auto idx = VerifiedIndex::open(state(), root());
  auto before = platform::fileInfo(dest()).value();
  testkit::writeFile(dest(), body + "more");
  idx.record("Data/patch-4.MPQ", dest(), sha, before, before.mtimeNs + 10 * kSecond);
  EXPECT_EQ(idx.size(), 0u);
}

TEST_F(VerifiedIndexTest, KeptInTheStateFolderPerProfile) {
  ASSERT_TRUE(recorded().save());
  auto file = state() + "/" + VerifiedIndex::fileName(root()).value();
  ASSERT_TRUE(fs::exists(file));
  // Written through the write layer: no sibling is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(state()), fs::directory_iterator()), 1);
  EXPECT_TRUE(VerifiedIndex::open(state(), root()).matches("Data/patch-4.MPQ", dest(), sha));
  // Another profile's index is another file, and starts empty.
  EXPECT_NE(VerifiedIndex::fileName(root()).value(), VerifiedIndex::fileName(base()).value());
  EXPECT_EQ(VerifiedIndex::open(state(), base()).size(), 0u);

  // A damaged index costs only the quick check.
  for (std::string doc : {"", "null", "{\"root\": 5}", "[1,2]", "{\"files\":{}}"}) {
    testkit::writeFile(file, doc);
    EXPECT_EQ(VerifiedIndex::open(state(), root()).size(), 0u) << doc;
  }
  // One bad entry loses only itself.
  ASSERT_TRUE(recorded().save());
  std::string doc = testkit::readFile(file);
  doc.replace(doc.find("\"files\":{"), 9,
              "\"files\":{\"bad\":{\"size\":\"x\"},\"short\":[1,2],\"text\":[\"1\",2,3,4,5,\"a\",6],");
  testkit::writeFile(file, doc);
  auto idx = VerifiedIndex::open(state(), root());
  EXPECT_EQ(idx.size(), 1u);
  EXPECT_TRUE(idx.matches("Data/patch-4.MPQ", dest(), sha));

  // An index written by an earlier version (one object per entry) still
  // spares the files it vouches for.
  ASSERT_TRUE(recorded().save());
  auto saved = json::parse(testkit::readFile(file)).value();
  const auto& v = saved.member("files")->member("Data/patch-4.MPQ")->items();
  ASSERT_EQ(v.size(), 7u);
  json::Writer w(true);
  w.beginObject()
      .member("root", *saved.member("root"))
      .key("files")
      .beginObject()
      .key("Data/patch-4.MPQ")
      .beginObject();
  const char* names[] = {"size", "mtime_ns", "ctime_ns", "device", "inode", "sha256", "checked_ns"};
  for (size_t i = 0; i < 7; ++i) w.member(names[i], v[i]);
  w.endObject().endObject().endObject();
  testkit::writeFile(file, w.str());
  EXPECT_TRUE(VerifiedIndex::open(state(), root()).matches("Data/patch-4.MPQ", dest(), sha));
}

}  // namespace
}  // namespace taldrove::downloader
