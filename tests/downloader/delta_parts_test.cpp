// The parts of a delta on their own: the ranged requests every delta byte
// goes through, stopping local reads at a cancel, and the sweep of kept
// headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/downloader/connections.h"
#include "core/downloader/delta_fetch.h"
#include "core/downloader/delta_local.h"
#include "core/downloader/kept_headers.h"
#include "core/downloader/verified_sync.h"
#include "core/error/kind.h"
#include "support/fault_server.h"
#include "support/site.h"
#include "support/temp_dir.h"

namespace taldrove::downloader {
namespace {

namespace fs = std::filesystem;
using testkit::FaultServer;
using testkit::RawRequest;
using testkit::Site;

// A range is taken only when the answer is the range asked for.
TEST(DeltaFetch, TakesOnlyTheRangeAskedFor) {
  const std::string body = testkit::patterned(100000, 4);
  struct Case {
    const char* name;
    std::function<void(Site&)> fault;
    ByteRange asked;
    int64_t got;  // bytes taken; -1: refused
  };
  const std::vector<Case> cases = {
      {"the range", [](Site&) {}, {1000, 5000}, 4000},
      {"a range past the end of the file", [](Site&) {}, {99000, 120000}, 1000},
      {"200 with the whole file", [](Site& s) { s.rangesAs200 = true; }, {1000, 5000}, -1},
      {"206 naming another range", [](Site& s) { s.wrongRangeAt = 1000; }, {1000, 5000}, -1},
      {"206 shorter than it says", [](Site& s) { s.shortRangeAt = 1000; }, {1000, 5000}, -1},
      {"connection lost half way", [](Site& s) { s.dropRangeAt = 1000; }, {1000, 5000}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.body = body;
    c.fault(site);
    FaultServer server([&](const RawRequest& r, testkit::RawConn& conn) { site.handle(r, conn); });
    auto dl = Downloader::create().value();
    std::atomic<int64_t> received{0};
    auto r = fetchOneRange(Context(), *dl, server.url("/f.zck"), c.asked, received);
    if (c.got < 0) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, c.asked.first);
    EXPECT_TRUE(r->body == body.substr(static_cast<size_t>(c.asked.first), static_cast<size_t>(c.got)));
  }
}

// A 1 MiB file served in 16 KiB blocks with a pause after each, so that
// requests last long enough to overlap and be counted.
struct SlowSite {
  explicit SlowSite(uint32_t seed) {
    site.body = testkit::patterned(1 << 20, seed);
    site.block = 16 * 1024;
    site.pause = std::chrono::milliseconds(2);
  }
  Site site;
  FaultServer server{[this](const RawRequest& r, testkit::RawConn& conn) { site.handle(r, conn); }};
};

// [0, size) in ranges of `step` bytes.
std::vector<ByteRange> rangesOf(int64_t size, int64_t step) {
  std::vector<ByteRange> out;
  for (int64_t at = 0; at < size; at += step) out.push_back({at, std::min(at + step, size)});
  return out;
}

// A delta's requests hold places of the downloader's one bound of open
// requests, like a whole file's: none goes out while every place is taken
// (it gives up with its context instead), and its parallel ranges never
// open more requests than the bound has places.
TEST(DeltaFetch, RequestsHoldPlacesOfTheSharedBound) {
  SlowSite slow(6);
  const Site& site = slow.site;
  FaultServer& server = slow.server;
  Downloader dl(net::Client::create().value(), 2);
  std::atomic<int64_t> received{0};
  {
    auto a = dl.connections().acquire(Context()).value();
    auto b = dl.connections().acquire(Context()).value();
    auto r = fetchOneRange(Context().withTimeout(std::chrono::milliseconds(200)), dl, server.url("/f.zck"), {0, 1000},
                           received);
    ASSERT_FALSE(r);
    EXPECT_EQ(server.totalRequests(), 0);
    const auto ranges = rangesOf(1 << 20, 64 * 1024);
    auto sent = fetchRanges(Context().withTimeout(std::chrono::milliseconds(200)), dl, server.url("/f.zck"), ranges,
                            received, [](size_t, std::string_view) -> Result<void> { return {}; });
    ASSERT_FALSE(sent);
    EXPECT_EQ(server.totalRequests(), 0);
  }
  const auto ranges = rangesOf(1 << 20, 64 * 1024);
  std::atomic<int64_t> bytes{0};
  auto r = fetchRanges(Context(), dl, server.url("/f.zck"), ranges, received,
                       [&](size_t i, std::string_view body) -> Result<void> {
                         EXPECT_TRUE(body == std::string_view(site.body).substr(static_cast<size_t>(ranges[i].first),
                                                                                static_cast<size_t>(ranges[i].size())));
                         bytes += static_cast<int64_t>(body.size());
                         return {};
                       });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(bytes.load(), 1 << 20);
  EXPECT_EQ(server.totalRequests(), static_cast<int>(ranges.size()));
  EXPECT_LE(server.maxInFlight(), 2);
}

// Deltas side by side share one memory budget: with room for two 64 KiB
// ranges (each holds twice its size, body and decoded chunks), two fetches
// running at once never have more than two ranges in flight between them,
// where a budget of their own each would allow four.
TEST(DeltaFetch, DeltasSideBySideShareOneMemoryBudget) {
  SlowSite slow(7);
  FaultServer& server = slow.server;
  constexpr int64_t kRange = 64 * 1024;
  Downloader dl(net::Client::create().value(), 16, 2 * 2 * kRange);
  const auto ranges = rangesOf(1 << 20, kRange);
  auto fetchAll = [&] {
    std::atomic<int64_t> received{0};
    return fetchRanges(Context(), dl, server.url("/f.zck"), ranges, received,
                       [](size_t, std::string_view) -> Result<void> { return {}; });
  };
  Result<void> first, second;
  {
    std::jthread a([&] { first = fetchAll(); });
    std::jthread b([&] { second = fetchAll(); });
  }
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(server.totalRequests(), 2 * static_cast<int>(ranges.size()));
  EXPECT_LE(server.maxInFlight(), 2);
  // A range larger than the whole budget still goes, alone.
  std::atomic<int64_t> received{0};
  auto big = fetchRanges(Context(), dl, server.url("/f.zck"), {{0, 512 * 1024}}, received,
                         [](size_t, std::string_view body) -> Result<void> {
                           EXPECT_EQ(body.size(), 512u * 1024);
                           return {};
                         });
  ASSERT_TRUE(big) << big.error().message();
}

// Every local read of a delta or a verify stops soon after a cancel, however
// large the file: here 4 GiB (sparse), which takes seconds to read and
// digest. The bound is loose for a loaded machine; bench/delta gives the
// figure.
TEST(DeltaCancel, LocalReadsStopAtACancel) {
  testkit::TempDir dir, state;
  constexpr int64_t kBig = int64_t{4} << 30;
  constexpr int64_t kChunk = int64_t{8} << 20;
  const std::string local = dir / "Data/patch-4.MPQ";
  fs::create_directories(dir / "Data");
  { std::ofstream(local).put('\0'); }
  fs::resize_file(local, static_cast<uintmax_t>(kBig));
  auto in = platform::File::open(local).value();

  // A header of zeros in 8 MiB chunks: every chunk is found in the local file.
  ZckHeader h;
  const std::string zeros(static_cast<size_t>(kChunk), '\0');
  const std::string digest = chunkDigest(ChunkHash::sha256, zeros).value();
  for (int64_t at = 0; at < kBig; at += kChunk) h.chunks.push_back({digest, digest, kChunk, 1000 + at, kChunk, at});
  auto found = [](size_t, std::string_view) -> Result<void> { return {}; };
  auto fetch = [](size_t) -> Result<std::string> { return fail("no fetch in this test"); };

  manifest::Manifest m;
  m.files = {{"Data/patch-4.MPQ", "http://127.0.0.1:9/none", kBig, std::string(64, '0'), true, ""}};
  auto dl = Downloader::create().value();

  struct Case {
    const char* name;
    std::function<Result<void>(const Context&)> run;
  };
  const std::vector<Case> cases = {
      {"local chunks by content",
       [&](const Context& ctx) -> Result<void> {
         std::vector<bool> have(h.chunks.size());
         TRY(findByContent(ctx, h, {in, kBig}, have, {}, found, fetch));
         return {};
       }},
      {"local chunks by the kept header",
       [&](const Context& ctx) -> Result<void> {
         std::vector<bool> have(h.chunks.size());
         TRY(findByKeptHeader(ctx, h, h, {in, kBig}, have, found));
         return {};
       }},
      {"a verify of an installed file",
       [&](const Context& ctx) -> Result<void> {
         auto index = VerifiedIndex::open(state.path(), dir.path());
         TRY(syncWithIndex(*dl, ctx, dir.path(), m, CheckOptions{CheckMode::full}, index));
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = Context().withCancel();
    auto running = std::async(std::launch::async, [&] { return c.run(ctx); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled = std::chrono::steady_clock::now();
    ctx.cancel();
    auto r = running.get();
    const auto took = std::chrono::steady_clock::now() - cancelled;
    ASSERT_FALSE(r);
    EXPECT_EQ(kindOf(r.error()), ErrorKind::cancelled) << r.error().message();
    EXPECT_LT(took, std::chrono::milliseconds(1000));
  }
}

// A kept header stays while a profile holds its version (in its quick-check
// index, or staged) and goes once none does.
TEST(KeptHeaders, SweptWhenNoProfileHoldsTheVersion) {
  testkit::TempDir state, profile;
  const std::string installed(64, 'a'), staged(64, 'b'), orphan(64, 'c'), justKept(64, 'd');
  testkit::writeFile(profile / "Data/patch-4.MPQ", "x");
  auto index = VerifiedIndex::open(state.path(), profile.path());
  index.record("Data/patch-4.MPQ", profile / "Data/patch-4.MPQ", installed,
               platform::fileInfo(profile / "Data/patch-4.MPQ").value(), VerifiedIndex::nowNs());
  ASSERT_TRUE(index.save());
  testkit::writeFile(fs::path(stagingDir(profile.path())) / staged, "y");
  for (const auto& sha : {installed, staged, orphan, justKept})
    testkit::writeFile(state / ("zck-headers/" + sha + ".zck"), "header");

  sweepKeptHeaders(state.path(), justKept);
  for (const auto& [sha, kept] : std::vector<std::pair<std::string, bool>>{
           {installed, true}, {staged, true}, {orphan, false}, {justKept, true}}) {
    EXPECT_EQ(fs::exists(state / ("zck-headers/" + sha + ".zck")), kept) << sha;
  }
}

}  // namespace
}  // namespace taldrove::downloader
