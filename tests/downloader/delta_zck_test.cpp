// Delta downloads from zchunk files, against nginx as the realm's server. The
// .zck files are made by Debian's own `zck` tool, so the launcher is checked
// against the format as zchunk writes it, not as this project writes it.
#include "core/downloader/delta_zck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/downloader/verified_sync.h"
#include "core/events/payloads.h"
#include "core/json/value.h"
#include "site.h"
#include "support/nginx.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace taldrove::downloader {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSize = 6 << 20;

// The new version: the old one with a few places changed and a run of bytes
// inserted, which moves everything after it.
std::string newVersion(const std::string& old) {
  std::string s = old;
  for (size_t at : {size_t{100000}, size_t{2500000}, size_t{5000000}})
    for (size_t i = 0; i < 3000; ++i) s[at + i] = static_cast<char>(s[at + i] ^ 0x5a);
  s.insert(4000000, testkit::patterned(7000, 77));
  s.resize(kSize);
  return s;
}

void makeZck(const std::string& file, const std::string& compression) {
  std::string cmd = "zck -u -h sha256 --compression-format=" + compression + " -o '" + file + ".zck' '" + file +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class Delta : public ::testing::Test {
 public:
  testkit::TempDir www, root, state;
  std::unique_ptr<testkit::Nginx> nginx;
  std::shared_ptr<testkit::RecordingEvents> events = std::make_shared<testkit::RecordingEvents>();
  std::unique_ptr<Downloader> dl;
  const std::string old = testkit::patterned(kSize, 11);
  const std::string fresh = newVersion(old);
  manifest::Manifest m;

  void SetUp() override {
    if (!testkit::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
    testkit::writeFile(www / "big.MPQ", fresh);
    testkit::writeFile(root / "Data/patch-4.MPQ", old);
    nginx = std::make_unique<testkit::Nginx>(www.path());
    nginx->start();
    dl = Downloader::create().value();
    m.Files = {{"Data/patch-4.MPQ", nginx->url("/big.MPQ"), static_cast<int64_t>(fresh.size()),
                testkit::sha256Hex(fresh), true, ""}};
  }
  Result<CheckCounts> sync() {
    auto index = VerifiedIndex::open(state.path(), root.path());
    return syncWithIndex(*dl, Context().withEvents(events), root.path(), m, CheckOptions{}, index);
  }
  std::string local() const { return testkit::readFile(root / "Data/patch-4.MPQ"); }
  int count(const std::string& needle) const {
    std::string log = nginx->accessLog();
    int n = 0;
    for (size_t at = 0; (at = log.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::vector<std::string> statusLines() const {
    std::vector<std::string> out;
    for (const auto& e : events->named(events::kStatusMessage)) out.push_back(json::parse(e.payload)->text());
    return out;
  }
};

TEST_F(Delta, FetchesOnlyTheChangedChunks) {
  for (const char* comp : {"none", "zstd"}) {
    SCOPED_TRACE(comp);
    testkit::writeFile(root / "Data/patch-4.MPQ", old);
    makeZck(www / "big.MPQ", comp);
    events->clear();
    auto r = sync();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->repaired, 1);
    EXPECT_TRUE(local() == fresh);
    EXPECT_EQ(count("GET /big.MPQ HTTP"), 0) << nginx->accessLog();
    EXPECT_GT(count("GET /big.MPQ.zck HTTP/1.1 206"), 1);
    EXPECT_TRUE(statusLines().empty());
    // Progress counts the bytes fetched against the bytes needed: a small
    // part of the file.
    auto progress = events->named(events::kDownloadProgress);
    auto start = events->named(events::kDownloadStart);
    ASSERT_EQ(start.size(), 1u);
    for (const auto& p : progress) {
      auto v = json::parse(p.payload).value();
      EXPECT_LT(std::stoll(v.member("total")->text()), static_cast<long long>(kSize / 4));
    }
    EXPECT_EQ(events->names().back(), events::kDownloadDone);
  }
}

// Whatever goes wrong on the delta path, the file ends right through the
// whole-file download, and a status line says why.
TEST_F(Delta, FallsBackToTheWholeFile) {
  struct Case {
    const char* name;
    std::function<void(Delta&)> prepare;
  };
  const std::vector<Case> cases = {
      {"no .zck", [](Delta& t) { fs::remove(t.www / "big.MPQ.zck"); }},
      {"not a zchunk file", [](Delta& t) { testkit::writeFile(t.www / "big.MPQ.zck", testkit::patterned(90000, 3)); }},
      {"chunks that do not match the header",
       [](Delta& t) {
         makeZck(t.www / "big.MPQ", "none");
         std::string z = testkit::readFile(t.www / "big.MPQ.zck");
         // Inside a changed region, so the chunk is one that must be fetched.
         const size_t data = z.size() - kSize;
         for (size_t i = data + 2500000; i < data + 2501000; ++i) z[i] = static_cast<char>(~z[i]);
         testkit::writeFile(t.www / "big.MPQ.zck", z);
       }},
      {"the .zck of another file of the same size",
       [](Delta& t) {
         testkit::TempDir other;
         std::string o = t.fresh;
         o[kSize - 10] = static_cast<char>(~o[kSize - 10]);
         testkit::writeFile(other / "big.MPQ", o);
         makeZck(other / "big.MPQ", "zstd");
         fs::copy_file(other / "big.MPQ.zck", t.www / "big.MPQ.zck", fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::writeFile(root / "Data/patch-4.MPQ", old);
    c.prepare(*this);
    events->clear();
    auto r = sync();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(local() == fresh);
    auto lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Downloading Data/patch-4.MPQ whole (no delta: ")) << lines[0];
    EXPECT_TRUE(events->named(events::kDownloadError).empty());
    // No stray sibling is left in the profile.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "Data"), fs::directory_iterator()), 1);
  }
}

// Changes in place (no bytes moved): the chunks are found at their offsets.
TEST_F(Delta, ChangesInPlace) {
  std::string edited = old;
  for (size_t i = 3000000; i < 3004000; ++i) edited[i] = static_cast<char>(~edited[i]);
  testkit::writeFile(www / "big.MPQ", edited);
  makeZck(www / "big.MPQ", "zstd");
  m.Files[0].SHA256 = testkit::sha256Hex(edited);
  auto d = deltaDownload(Context(), dl->HTTPClient(), m.Files[0], root / "Data/patch-4.MPQ", 1, 1);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(local() == edited);
  EXPECT_LT(d->fetched, 512 * 1024);
  EXPECT_GT(d->reused, static_cast<int64_t>(kSize - 512 * 1024));
}

TEST_F(Delta, NoLocalFileNoDeltaAttempt) {
  makeZck(www / "big.MPQ", "none");
  fs::remove(root / "Data/patch-4.MPQ");
  auto r = sync();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(local() == fresh);
  EXPECT_EQ(count("big.MPQ.zck"), 0);
  EXPECT_TRUE(statusLines().empty());
}

}  // namespace
}  // namespace taldrove::downloader
