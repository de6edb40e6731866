#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "core/downloader/downloader.h"
#include "core/downloader/part_file.h"
#include "core/downloader/resume.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/json/value.h"
#include "core/platform/refusals.h"
#include "support/numbers.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/worker.h"
#include "support/write_faults.h"

namespace taldrove::downloader {
namespace {

using testkit::FaultServer;
using testkit::patterned;
using testkit::RawRequest;
using testkit::sha256Hex;
using testkit::Site;

constexpr int64_t kMiB = 1024 * 1024;

// One downloader against one FaultServer serving `site` at /f.
struct Rig {
  Site site;
  FaultServer server{[this](const RawRequest& r, testkit::RawConn& c) { site.handle(r, c); }};
  testkit::TempDir dir;
  std::string root = dir / "profile";
  std::shared_ptr<testkit::RecordingEvents> events = std::make_shared<testkit::RecordingEvents>();
  Context ctx = Context().withEvents(events);
  std::unique_ptr<Downloader> dl = Downloader::create().value();

  explicit Rig(std::string body) { site.body = std::move(body); }

  manifest::File file(std::string path = "Data/patch-4.MPQ") const {
    manifest::File f;
    f.path = std::move(path);
    f.url = server.url("/f");
    f.size = static_cast<int64_t>(site.body.size());
    f.sha256 = sha256Hex(site.body);
    f.required = true;
    return f;
  }
  Result<void> run(const manifest::File& f) { return dl->downloadFile(ctx, root, f, 2, 3); }
  std::string dest(const std::string& rel = "Data/patch-4.MPQ") const { return root + "/" + rel; }
  // The Range headers of the GETs, in arrival order ("" for a plain GET).
  std::vector<std::string> gets() const {
    std::vector<std::string> out;
    for (const auto& r : server.log())
      if (r.method == "GET") out.push_back(r.header("range"));
    return out;
  }
  // Event names without the progress reports, whose number depends on timing.
  std::vector<std::string> milestones() const {
    std::vector<std::string> out;
    for (auto& n : events->names())
      if (n != events::kDownloadProgress) out.push_back(n);
    return out;
  }
};

json::Value payload(const testkit::RecordedEvent& e) { return json::parse(e.payload).value(); }
int64_t num(const json::Value& v, const char* key) { return json::parseInt64(v.member(key)->text()).value(); }

const std::vector<std::string> kTransfer = {events::kDownloadStart, events::kDownloadDone};

TEST(DownloadFile, FileAlreadyValidCostsNoRequest) {
  Rig rig(patterned(1000));
  testkit::writeFile(rig.dest(), rig.site.body);
  ASSERT_TRUE(rig.run(rig.file()));
  EXPECT_EQ(rig.events->names(), std::vector<std::string>{events::kDownloadDone});
  EXPECT_EQ(payload(rig.events->all()[0]).member("file")->text(), "Data/patch-4.MPQ");
  EXPECT_EQ(rig.server.totalRequests(), 0);
}

// The size alone chooses between one stream and ranges; no HEAD is sent, and
// a server without ranges answers the first range with the whole file, which
// is taken as it comes (one request).
TEST(DownloadFile, StreamOrRanges) {
  struct Case {
    const char* name;
    int64_t size;
    bool servesRanges;
    std::vector<std::string> gets;
  };
  const std::vector<Case> cases = {
      {"one byte under 4 MiB", 4 * kMiB - 1, true, {""}},
      {"exactly 4 MiB", 4 * kMiB, true, {"bytes=0-4194303"}},
      {"5 MiB", 5 * kMiB, true, {"bytes=0-4194303", "bytes=4194304-5242879"}},
      {"5 MiB from a server without ranges", 5 * kMiB, false, {"bytes=0-4194303"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(patterned(static_cast<size_t>(c.size)));
    rig.site.rangesAs200 = !c.servesRanges;
    rig.site.headStatus = 405;  // never asked
    auto r = rig.run(rig.file());
    ASSERT_TRUE(r) << r.error().message();
    auto gets = rig.gets();
    std::sort(gets.begin(), gets.end());
    EXPECT_EQ(gets, c.gets);
    EXPECT_EQ(rig.server.requests("HEAD"), 0);
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
    EXPECT_EQ(rig.milestones(), kTransfer);
    auto start = payload(rig.events->named(events::kDownloadStart)[0]);
    EXPECT_EQ(num(start, "totalSize"), c.size);
    EXPECT_EQ(num(start, "index"), 2);
    EXPECT_EQ(num(start, "ofTotal"), 3);
  }
}

TEST(DownloadFile, NineRangesAtMostEightAtOnce) {
  const int64_t size = 32 * kMiB + 7;
  Rig rig(patterned(static_cast<size_t>(size)));
  // Slow enough that the first eight ranges overlap and the ninth must wait.
  rig.site.pause = std::chrono::milliseconds(20);
  ASSERT_TRUE(rig.run(rig.file()));
  auto gets = rig.gets();
  ASSERT_EQ(gets.size(), 9u);
  std::sort(gets.begin(), gets.end(), [](const std::string& a, const std::string& b) {
    return testkit::leadingNumber(a.substr(6)) < testkit::leadingNumber(b.substr(6));
  });
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gets[i], "bytes=" + std::to_string(i * 4 * kMiB) + "-" + std::to_string((i + 1) * 4 * kMiB - 1));
  }
  EXPECT_EQ(gets[8], "bytes=33554432-33554438");  // the last 7 bytes
  EXPECT_LE(rig.server.maxInFlight(), 8);
  EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
}

TEST(DownloadFile, ProgressReportsWhileBytesArrive) {
  Rig rig(patterned(static_cast<size_t>(6 * kMiB)));
  rig.site.block = 128 * 1024;
  // The larger range takes at least 32 blocks x 40 ms = 1.28 s, so the 250 ms
  // ticker fires several times even when a loaded machine starves it a while.
  rig.site.pause = std::chrono::milliseconds(40);
  ASSERT_TRUE(rig.run(rig.file()));
  auto progress = rig.events->named(events::kDownloadProgress);
  ASSERT_GE(progress.size(), 2u);
  int64_t before = 0;
  for (const auto& e : progress) {
    auto p = payload(e);
    EXPECT_EQ(p.member("file")->text(), "Data/patch-4.MPQ");
    EXPECT_EQ(num(p, "total"), 6 * kMiB);
    int64_t now = num(p, "downloaded");
    EXPECT_GE(now, before);
    EXPECT_EQ(num(p, "bytesPerSec"), (now - before) * 4);
    EXPECT_NEAR(testkit::numberIn<double>(p.member("overallPct")->text()), 100.0 * now / (6 * kMiB), 1e-9);
    before = now;
  }
  // No report after the file is done: "download:done" closes the sequence.
  EXPECT_EQ(rig.events->names().back(), events::kDownloadDone);
}

// Without a size in the manifest there is nothing to cut into ranges: one
// stream, whose length gives the progress its total.
TEST(DownloadFile, SizeFromServerWhenManifestGivesNone) {
  Rig rig(patterned(static_cast<size_t>(5 * kMiB)));
  rig.site.block = 128 * 1024;
  rig.site.pause = std::chrono::milliseconds(30);
  auto f = rig.file();
  f.size = 0;
  ASSERT_TRUE(rig.run(f));
  EXPECT_EQ(num(payload(rig.events->named(events::kDownloadStart)[0]), "totalSize"), 0);
  auto progress = rig.events->named(events::kDownloadProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(num(payload(progress[0]), "total"), 5 * kMiB);
  EXPECT_EQ(rig.gets(), std::vector<std::string>{""});
  EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
}

// Each layer that adds words to an error adds its own: the address appears
// once ("HEAD X: HEAD X: Unsupported protocol" read as two requests).
TEST(DownloadFile, ErrorsNameTheAddressOnce) {
  Rig rig("abc");
  manifest::File f = rig.file();
  f.url = "gopher://127.0.0.1:1/x";
  auto r = rig.run(f);
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_NE(m.find(f.url), std::string::npos) << m;
  EXPECT_EQ(m.find(f.url), m.rfind(f.url)) << m;
}

TEST(DownloadFile, ServerAndManifestSizesDiffer) {
  Rig rig(patterned(100));
  auto f = rig.file();
  f.size = 99;
  auto r = rig.run(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Data/patch-4.MPQ: server size 100 != manifest size 99");
  // Told by the first reply, before any byte is written.
  EXPECT_EQ(rig.server.requests("GET"), 1);
  EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
  EXPECT_FALSE(std::filesystem::exists(rig.dest()));
}

TEST(DownloadFile, StreamStatusIsAnError) {
  Rig rig(patterned(100));
  FaultServer notFound([](const RawRequest& r, testkit::RawConn& c) {
    c.send(testkit::replyHead(r.method == "HEAD" ? 200 : 404, {"Content-Length: 0"}));
  });
  auto f = rig.file();
  f.url = notFound.url("/gone");
  f.size = 0;
  auto r = rig.run(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GET " + f.url + ": status 404");
  EXPECT_FALSE(std::filesystem::exists(rig.dest()));
}

// A server that answers a range with the whole file: that reply is the file,
// written once from byte 0.
TEST(DownloadFile, RangeAnsweredWithWholeFileFallsBackToOneStream) {
  for (int64_t size : {4 * kMiB, 5 * kMiB, 12 * kMiB}) {
    SCOPED_TRACE(size);
    Rig rig(patterned(static_cast<size_t>(size)));
    rig.site.rangesAs200 = true;
    auto r = rig.run(rig.file());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    // The first range's reply is the whole file: nothing more is asked.
    EXPECT_EQ(rig.gets(), std::vector<std::string>{"bytes=0-" + std::to_string(std::max(size / 8, 4 * kMiB) - 1)});
    EXPECT_EQ(rig.site.sent.load(), size);
  }
}

// A 206 for another range than the one asked for is written nowhere.
TEST(DownloadFile, RangeAnsweredWithAnotherRangeFails) {
  Rig rig(patterned(static_cast<size_t>(10 * kMiB)));
  rig.site.wrongRangeAt = 4 * kMiB;
  auto r = rig.run(rig.file());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is(kDigestMismatch)) << r.error().message();
  EXPECT_NE(
      r.error().message().find("the server answered with Content-Range: bytes " + std::to_string(4 * kMiB + 1) + "-"),
      std::string::npos)
      << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(rig.dest()));
}

TEST(DownloadFile, ShortRangeLeavesZerosAndFailsTheDigest) {
  Rig rig(patterned(static_cast<size_t>(10 * kMiB)));
  const int64_t second = 4 * kMiB;  // the second of three ranges
  rig.site.shortRangeAt = second;
  auto r = rig.run(rig.file());
  ASSERT_FALSE(r);
  std::string expected = rig.site.body;
  std::fill(expected.begin() + second + 2 * kMiB, expected.begin() + 2 * second, '\0');
  EXPECT_NE(r.error().message().find("(got " + sha256Hex(expected) + ","), std::string::npos) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(rig.dest()));
}

TEST(DownloadFile, DroppedConnectionFailsAndLeavesNoPartFile) {
  Rig rig(patterned(static_cast<size_t>(10 * kMiB)));
  rig.site.dropRangeAt = 0;
  auto r = rig.run(rig.file());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("GET " + rig.server.url("/f")), std::string::npos) << r.error().message();
  EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
  EXPECT_FALSE(std::filesystem::exists(rig.dest()));
}

TEST(DownloadFile, FailingRangeCancelsTheOthers) {
  Rig rig(patterned(static_cast<size_t>(64 * kMiB)));
  // The healthy ranges would take minutes; only cancellation ends them early.
  rig.site.block = 64 * 1024;
  rig.site.pause = std::chrono::milliseconds(50);
  rig.site.failRangeAt = {{4 * 8 * kMiB, 500}};
  auto r = rig.run(rig.file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "range GET status 500");
  // Each healthy range that reached the server saw its connection go. A
  // request cancelled just after it was sent may reach the server's log only
  // after the call has returned, so both counts are read again while waiting.
  size_t gets = 0;
  EXPECT_TRUE(testkit::waitFor([&] {
    gets = rig.gets().size();
    return rig.site.aborted.load() == static_cast<int>(gets) - 1;
  })) << rig.site.aborted.load()
      << " of " << gets - 1;
  EXPECT_LE(gets, 8u);
  EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
}

TEST(DownloadFile, CancelMidTransfer) {
  for (int64_t size : {2 * kMiB, 16 * kMiB}) {  // one stream, then ranges
    SCOPED_TRACE(size);
    Rig rig(patterned(static_cast<size_t>(size)));
    rig.site.block = 64 * 1024;
    rig.site.pause = std::chrono::milliseconds(50);
    Context ctx = rig.ctx.withCancel();
    std::jthread canceller([&] {
      testkit::waitFor([&] { return !rig.events->named(events::kDownloadProgress).empty(); });
      ctx.cancel();
    });
    auto r = rig.dl->downloadFile(ctx, rig.root, rig.file(), 1, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrCanceled)) << r.error().message();
    EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
    EXPECT_FALSE(std::filesystem::exists(rig.dest()));
    // The aborted requests hang up on the server, which notices at its next send.
    EXPECT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
    // The reporter has stopped with the call.
    auto reports = rig.events->named(events::kDownloadProgress).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(rig.events->named(events::kDownloadProgress).size(), reports);
    EXPECT_EQ(rig.milestones(), std::vector<std::string>{events::kDownloadStart});
  }
}

TEST(DownloadFile, DigestMustBeExactLowerCase) {
  for (bool upper : {true, false}) {
    SCOPED_TRACE(upper ? "upper case" : "empty");
    Rig rig(patterned(1000));
    auto f = rig.file();
    std::string right = f.sha256;
    if (upper) {
      std::transform(f.sha256.begin(), f.sha256.end(), f.sha256.begin(), ::toupper);
    } else {
      f.sha256.clear();
    }
    // Even a correct copy on disk does not pass (and stays as it is).
    testkit::writeFile(rig.dest(), rig.site.body);
    auto r = rig.run(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Data/patch-4.MPQ: sha256 mismatch (got " + right + ", want " + f.sha256 + ")");
    EXPECT_TRUE(r.error().is(kDigestMismatch));
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    EXPECT_EQ(rig.server.requests("GET"), 1);
  }
}

TEST(DownloadFile, PathsThatLeaveTheRootAreRefused) {
  for (std::string path : {"../escape.MPQ", "Data/../../escape.MPQ", "", ".", "Data/.."}) {
    SCOPED_TRACE(path);
    Rig rig(patterned(10));
    auto r = rig.run(rig.file(path));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(quote(path)), std::string::npos) << r.error().message();
    EXPECT_EQ(rig.server.totalRequests(), 0);
    EXPECT_TRUE(rig.events->all().empty());
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "escape.MPQ"));
  }
}

// A realm file spelled in another case than the profile's folders goes into
// them: a second "data" or "interface" folder would not be read by the game.
TEST(DownloadFile, LandsInTheProfilesFoldersWhateverTheirCase) {
  struct Case {
    const char* manifestPath;
    const char* existing;  // folder already in the profile
    const char* lands;     // relative to the profile
  } cases[] = {
      {"data/patch-z.MPQ", "Data", "Data/patch-z.MPQ"},
      {"Data/patch-z.MPQ", "DATA", "DATA/patch-z.MPQ"},
      {"interface/addons/Foo/Foo.toc", "Interface/AddOns", "Interface/AddOns/Foo/Foo.toc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifestPath);
    Rig rig(patterned(1000));
    std::filesystem::create_directories(rig.root + "/" + c.existing);
    ASSERT_TRUE(rig.run(rig.file(c.manifestPath)));
    EXPECT_EQ(testkit::readFile(rig.dest(c.lands)), rig.site.body);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.root), {}), 1);
  }
}

// FAT through FUSE refuses ftruncate of the part file; the download goes on.
TEST(DownloadFile, WorksWhereTheFileSystemRefusesTruncate) {
  Rig rig(patterned(static_cast<size_t>(3 * kMiB)));
  platform::refuseForTesting(platform::Call::ftruncate, EPERM);
  auto r = rig.run(rig.file());
  platform::refuseForTesting(platform::Call::ftruncate, 0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
}

TEST(DownloadFile, ReplacesAHardLinkWithoutTouchingItsOtherName) {
  Rig rig(patterned(static_cast<size_t>(5 * kMiB)));
  std::string base = rig.dir / "base/Data/patch-4.MPQ";
  testkit::writeFile(base, "the player's own file");
  std::filesystem::create_directories(rig.root + "/Data");
  std::filesystem::create_hard_link(base, rig.dest());
  ASSERT_TRUE(rig.run(rig.file()));
  EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
  EXPECT_EQ(testkit::readFile(base), "the player's own file");
}

// Two transfers to one destination (two syncs of one realm at once) never
// interleave: the second waits for the first, then finds the file good, and
// neither reports success without the right file under the final name.
TEST(DownloadFile, TwoCallsForOneDestinationDoNotInterleave) {
  struct Case {
    const char* name;
    int64_t size;
    bool many;  // through downloadMany instead of downloadFile
  } cases[] = {
      {"one stream", 2 * kMiB, false},
      {"ranges", 10 * kMiB, false},
      {"two batches of files", 6 * kMiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(patterned(static_cast<size_t>(c.size)));
    rig.site.block = 128 * 1024;
    rig.site.pause = std::chrono::milliseconds(30);
    manifest::Manifest m;
    m.files = {rig.file()};
    auto call = [&] {
      return c.many ? rig.dl->downloadMany(rig.ctx, {{&m.files[0], rig.dest(), 1}}, 1) : rig.run(rig.file());
    };
    auto first = std::async(std::launch::async, call);
    // The second starts while the first is transferring.
    ASSERT_TRUE(testkit::waitFor([&] { return !rig.events->named(events::kDownloadStart).empty(); }));
    auto second = std::async(std::launch::async, call);
    auto a = first.get(), b = second.get();
    EXPECT_TRUE(a) << a.error().message();
    EXPECT_TRUE(b) << b.error().message();
    EXPECT_EQ(rig.server.requests("HEAD"), 0);
    EXPECT_EQ(sha256Hex(testkit::readFile(rig.dest())), sha256Hex(rig.site.body));
    EXPECT_TRUE(testkit::siblingsIn(rig.root + "/Data").empty());
    EXPECT_EQ(rig.events->named(events::kDownloadStart).size(), 1u);
    EXPECT_EQ(rig.events->named(events::kDownloadDone).size(), 2u);
  }
}

TEST(DownloadFile, WaitingForADestinationEndsWithTheContext) {
  Rig rig(patterned(static_cast<size_t>(2 * kMiB)));
  rig.site.block = 64 * 1024;
  rig.site.pause = std::chrono::milliseconds(20);
  auto first = std::async(std::launch::async, [&] { return rig.run(rig.file()); });
  ASSERT_TRUE(testkit::waitFor([&] { return !rig.events->named(events::kDownloadStart).empty(); }));
  Context waiting = rig.ctx.withTimeout(std::chrono::milliseconds(100));
  auto r = rig.dl->downloadFile(waiting, rig.root, rig.file(), 1, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrDeadlineExceeded)) << r.error().message();
  auto a = first.get();
  EXPECT_TRUE(a) << a.error().message();
  EXPECT_EQ(rig.server.requests("HEAD"), 0);
}

// Reading and hashing are the digest module's (tests/digest); this is the comparison.
TEST(VerifyHash, ComparesTheDigestTextExactly) {
  testkit::TempDir dir;
  std::string body = patterned(1000);
  testkit::writeFile(dir / "f", body);
  const std::string want = sha256Hex(body);
  auto ok = verifyHash(dir / "f", want);
  EXPECT_TRUE(ok.match);
  EXPECT_EQ(ok.digest, want);
  std::string upper = want;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto upperCase = verifyHash(dir / "f", upper);
  EXPECT_FALSE(upperCase.match);
  EXPECT_EQ(upperCase.digest, want);
  auto missing = verifyHash(dir / "none", want);
  EXPECT_FALSE(missing.match);
  EXPECT_EQ(missing.digest, "");
}

}  // namespace
}  // namespace taldrove::downloader

namespace taldrove::downloader {
namespace {

// The record beside the part file, read as the next transfer will.
std::optional<PartRecord> recordOf(const std::string& dest) {
  auto doc = json::parse(testkit::readFile(recordPath(dest)));
  if (!doc) return std::nullopt;
  auto r = PartRecord::fromJson(*doc);
  if (!r) return std::nullopt;
  return *r;
}

// Runs a transfer that is cancelled once the server has sent `part` of it.
Result<void> cancelledRun(Rig& rig, double part) {
  Context ctx = rig.ctx.withCancel();
  const auto size = static_cast<int64_t>(rig.site.body.size());
  std::jthread canceller([&] {
    testkit::waitFor([&] { return rig.site.sent.load() >= static_cast<int64_t>(static_cast<double>(size) * part); },
                     std::chrono::seconds(30));
    ctx.cancel();
  });
  return rig.dl->downloadFile(ctx, rig.root, rig.file(), 1, 1);
}

// A cancelled transfer keeps its part file and record; the next one asks
// only for the bytes the record does not hold, with If-Range, and the file
// comes out whole. Ranges and one stream alike.
TEST(DownloadFile, ResumeAfterCancelFetchesOnlyWhatIsMissing) {
  for (bool ranged : {true, false}) {
    SCOPED_TRACE(ranged ? "ranges" : "one stream");
    Rig rig(patterned(static_cast<size_t>(ranged ? 12 * kMiB : 3 * kMiB), 3));
    if (!ranged) rig.site.acceptRanges = std::nullopt;
    rig.site.etag = "\"v1\"";
    rig.site.block = 64 * 1024;
    rig.site.pause = std::chrono::milliseconds(10);
    auto first = cancelledRun(rig, 0.5);
    ASSERT_FALSE(first);
    ASSERT_TRUE(first.error().is(kErrCanceled)) << first.error().message();
    EXPECT_FALSE(std::filesystem::exists(rig.dest()));
    auto rec = recordOf(rig.dest());
    ASSERT_TRUE(rec) << testkit::readFile(recordPath(rig.dest()));
    const int64_t size = static_cast<int64_t>(rig.site.body.size());
    const int64_t kept = rec->doneBytes();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, size);

    ASSERT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
    const size_t before = rig.server.log().size();
    rig.site.sent = 0;
    rig.site.pause = {};
    auto second = rig.run(rig.file());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    EXPECT_EQ(rig.site.sent.load(), size - kept);
    auto log = rig.server.log();
    for (size_t i = before; i < log.size(); ++i) {
      const auto& r = log[i];
      if (r.method != "GET") continue;
      EXPECT_EQ(r.header("if-range"), "\"v1\"");
      EXPECT_FALSE(r.header("range").empty());
    }
    EXPECT_FALSE(std::filesystem::exists(partPath(rig.dest())));
    EXPECT_FALSE(std::filesystem::exists(recordPath(rig.dest())));
  }
}

// What the part file cannot be trusted for starts over from byte 0.
TEST(DownloadFile, ResumeStartsOverWhenThePartCannotBeTrusted) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
  } cases[] = {
      {"the server's ETag changed", [](Rig& r) { r.site.etag = "\"v2\""; }},
      {"the record is unreadable", [](Rig& r) { testkit::writeFile(recordPath(r.dest()), "{\"url\":"); }},
      {"the part file is another name of a file",
       [](Rig& r) { std::filesystem::create_hard_link(partPath(r.dest()), r.dir / "elsewhere"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(patterned(static_cast<size_t>(12 * kMiB), 4));
    rig.site.etag = "\"v1\"";
    rig.site.block = 64 * 1024;
    rig.site.pause = std::chrono::milliseconds(10);
    ASSERT_FALSE(cancelledRun(rig, 0.5));
    ASSERT_TRUE(std::filesystem::exists(recordPath(rig.dest())));
    // The cancelled run's server threads read the site: change it once they are done.
    ASSERT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
    c.change(rig);
    rig.site.sent = 0;
    rig.site.pause = {};
    auto again = rig.run(rig.file());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    EXPECT_EQ(rig.site.sent.load(), static_cast<int64_t>(rig.site.body.size()));
  }
}

// A resume the server refuses (416), ranged or as one stream, or a record
// that claims the whole file, starts the file over instead of failing on
// every sync until the part file is deleted by hand.
TEST(DownloadFile, RefusedOrCompleteResumesStartOver) {
  struct Case {
    const char* name;
    bool ranged;
    std::function<void(Rig&)> change;
  } cases[] = {
      {"ranges answered 416", true, [](Rig& r) { r.site.refuseResume = true; }},
      {"one stream answered 416", false, [](Rig& r) { r.site.refuseResume = true; }},
      {"one stream whose record holds every byte", false,
       [](Rig& r) {
         auto rec = *recordOf(r.dest());
         rec.done = {{0, static_cast<int64_t>(r.site.body.size())}};
         ASSERT_TRUE(saveRecord(r.dest(), rec));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(patterned(static_cast<size_t>(c.ranged ? 12 * kMiB : 3 * kMiB), 7));
    if (!c.ranged) rig.site.acceptRanges = std::nullopt;
    rig.site.etag = "\"v1\"";
    rig.site.block = 64 * 1024;
    rig.site.pause = std::chrono::milliseconds(10);
    ASSERT_FALSE(cancelledRun(rig, 0.5));
    ASSERT_TRUE(std::filesystem::exists(recordPath(rig.dest())));
    ASSERT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
    c.change(rig);
    rig.site.pause = {};
    auto again = rig.run(rig.file());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
    for (const auto& range : rig.gets()) EXPECT_NE(range, "bytes=" + std::to_string(rig.site.body.size()) + "-");
  }
}

// A server whose file changed between the HEAD and the resumed GETs answers
// If-Range with the whole file: the transfer starts over and still ends right.
TEST(DownloadFile, IfRangeMismatchStartsOver) {
  Rig rig(patterned(static_cast<size_t>(12 * kMiB), 5));
  rig.site.etag = "\"v1\"";
  rig.site.block = 64 * 1024;
  rig.site.pause = std::chrono::milliseconds(10);
  ASSERT_FALSE(cancelledRun(rig, 0.5));
  ASSERT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
  // The record and the HEAD name a tag the GETs no longer serve: only
  // If-Range can tell.
  auto rec = *recordOf(rig.dest());
  rec.valid.etag = "\"v0\"";
  ASSERT_TRUE(saveRecord(rig.dest(), rec));
  rig.site.headEtag = "\"v0\"";
  rig.site.pause = {};
  auto again = rig.run(rig.file());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(testkit::readFile(rig.dest()), rig.site.body);
}

// A process killed mid-transfer leaves its part file and a record that lags
// at most a second behind it; the next process continues from the record.
TEST(DownloadFile, ResumeAfterTheProcessIsKilled) {
  Rig rig(patterned(static_cast<size_t>(12 * kMiB), 6));
  rig.site.etag = "\"v1\"";
  rig.site.block = 64 * 1024;
  rig.site.pause = std::chrono::milliseconds(50);
  const int64_t size = static_cast<int64_t>(rig.site.body.size());
  const manifest::File f = rig.file();
  rig.server.publish();
  pid_t child = testkit::startWorker({"download", rig.root, f.url, f.path, std::to_string(f.size), f.sha256}).pid;
  ASSERT_GT(child, 0) << std::strerror(errno);
  bool halfway = testkit::waitFor(
      [&] {
        auto rec = recordOf(rig.dest());
        return rec && rec->doneBytes() >= size / 3;
      },
      std::chrono::seconds(30));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(halfway) << rig.server.totalRequests() << " requests; part "
                       << std::filesystem::exists(partPath(rig.dest())) << "; sent " << rig.site.sent.load();
  ASSERT_TRUE(WIFSIGNALED(status));
  auto rec = recordOf(rig.dest());
  ASSERT_TRUE(rec);
  ASSERT_TRUE(testkit::waitFor([&] { return rig.server.inFlight() == 0; }));
  rig.site.sent = 0;
  rig.site.pause = {};
  auto again = rig.run(rig.file());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(sha256Hex(testkit::readFile(rig.dest())), sha256Hex(rig.site.body));
  // Only what the record did not hold was asked for.
  EXPECT_EQ(rig.site.sent.load(), size - rec->doneBytes());
}

// An operator who publishes a manifest a moment before the file costs the
// player nothing: the file in place stays, whole or streamed, and only the
// wrong bytes go.
TEST(DownloadFile, ADigestFailureLeavesTheFileInPlace) {
  for (int64_t size : {int64_t{300 * 1024}, 6 * kMiB}) {
    SCOPED_TRACE(size);
    Rig rig(patterned(static_cast<size_t>(size), 3));
    const std::string installed = patterned(static_cast<size_t>(size), 2);
    testkit::writeFile(rig.dest(), installed);
    auto f = rig.file();
    f.sha256 = sha256Hex(patterned(static_cast<size_t>(size), 4));  // the server still has the old build
    auto r = rig.run(f);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kDigestMismatch)) << r.error().message();
    EXPECT_EQ(testkit::readFile(rig.dest()), installed);
    EXPECT_FALSE(std::filesystem::exists(partPath(rig.dest())));
    EXPECT_FALSE(std::filesystem::exists(partPath(rig.dest()) + ".lock"));
  }
}

// Two launcher processes bringing one file: the second waits for the first
// and then finds the file good, instead of unlinking the part file the first
// is writing and having its own half renamed into place.
TEST(DownloadFile, TwoProcessesOnOneDestinationDoNotInterleave) {
  Rig rig(patterned(static_cast<size_t>(3 * kMiB), 8));
  rig.site.block = 64 * 1024;
  rig.site.pause = std::chrono::milliseconds(20);
  const manifest::File f = rig.file();
  const std::vector<std::string> args = {"download", rig.root, f.url, f.path, std::to_string(f.size), f.sha256};
  // The requests come from other processes: the site's set-up must be seen
  // by the server's threads before they answer them.
  rig.server.publish();
  auto first = testkit::startWorker(args, true);
  ASSERT_GT(first.pid, 0) << std::strerror(errno);
  testkit::awaitReady(first);
  ASSERT_TRUE(testkit::waitFor([&] { return std::filesystem::exists(partPath(rig.dest())); }));
  auto second = testkit::startWorker(args);
  ASSERT_GT(second.pid, 0) << std::strerror(errno);
  for (pid_t pid : {first.pid, second.pid}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(sha256Hex(testkit::readFile(rig.dest())), f.sha256);
  EXPECT_EQ(rig.server.requests("GET"), 1);
  EXPECT_FALSE(std::filesystem::exists(partPath(rig.dest())));
  EXPECT_FALSE(std::filesystem::exists(partPath(rig.dest()) + ".lock"));
}

}  // namespace
}  // namespace taldrove::downloader
