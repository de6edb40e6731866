// One report over a whole sync ("sync:progress"): totals over every file,
// a speed that follows what really arrives (never bytes that were already
// there), a first report before any byte moves and a last one at the total.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/downloader/progress.h"
#include "core/downloader/verified_sync.h"
#include "core/events/payloads.h"
#include "core/json/value.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace taldrove::downloader {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::patterned;
using testkit::sha256Hex;

constexpr int64_t kMiB = 1024 * 1024;

// The run reports with the moment each arrived.
class TimedEvents : public events::Events {
 public:
  struct Report {
    Clock::time_point at;
    json::Value v;
    int64_t num(const char* key) const { return json::parseInt64(v.member(key)->text()).value(); }
  };
  void emit(std::string_view name, std::string payloadJson) override {
    if (name != events::kSyncProgress) return;
    std::lock_guard lock(mutex_);
    reports_.push_back({Clock::now(), json::parse(payloadJson).value()});
  }
  std::vector<Report> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(reports_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

// Two files served from one site each, paced at about 1.3 MB/s.
struct Rig {
  std::vector<std::unique_ptr<testkit::Site>> sites;
  std::vector<std::unique_ptr<testkit::FaultServer>> servers;
  testkit::TempDir dir;
  std::string root = dir / "profile";
  std::shared_ptr<TimedEvents> events = std::make_shared<TimedEvents>();
  std::unique_ptr<Downloader> dl = Downloader::create().value();
  manifest::Manifest m;
  VerifiedIndex index = VerifiedIndex::open(dir / "state", root);

  void add(const std::string& path, std::string body) {
    auto site = std::make_unique<testkit::Site>();
    site->body = std::move(body);
    site->etag = "\"v1\"";
    site->acceptRanges = std::nullopt;  // one stream, so a resume continues it
    site->block = 64 * 1024;
    site->pause = 50ms;
    auto* s = site.get();
    servers.push_back(std::make_unique<testkit::FaultServer>(
        [s](const testkit::RawRequest& r, testkit::RawConn& c) { s->handle(r, c); }));
    m.files.push_back(manifest::File{path, servers.back()->url("/f"), static_cast<int64_t>(s->body.size()),
                                     sha256Hex(s->body), true, ""});
    sites.push_back(std::move(site));
  }
  // The pace the sites keep at most: one block per pause.
  static double paceLimit() { return 64.0 * 1024 / 0.050; }

  // The last sync's run.
  std::shared_ptr<RunProgress> run;
  Result<CheckCounts> sync(const Context& base = Context()) {
    Context ctx = base.withEvents(events);
    run = std::make_shared<RunProgress>(ctx, events::kSyncProgress, RunProgress::Ids{{"serverId", "r1"}});
    return syncWithIndex(*dl, ctx.withProgress(run), root, m, CheckOptions{}, index);
  }
};

// The first report comes before any byte moves and already counts what is
// there (`firstDone`; -1: checked by the caller), the last is at the total.
void expectFirstAndLast(const std::vector<TimedEvents::Report>& rs, int64_t total, int files, int64_t firstDone) {
  ASSERT_GE(rs.size(), 2u);
  const auto& first = rs.front();
  EXPECT_EQ(first.v.member("serverId")->text(), "r1");
  if (firstDone >= 0) {
    EXPECT_EQ(first.num("doneBytes"), firstDone);
  }
  EXPECT_EQ(first.num("totalBytes"), total);
  EXPECT_EQ(first.num("fileCount"), files);
  EXPECT_EQ(first.num("bytesPerSec"), 0);
  EXPECT_EQ(first.num("etaSeconds"), first.num("doneBytes") == total ? 0 : -1);
  const auto& last = rs.back();
  EXPECT_EQ(last.num("doneBytes"), total);
  EXPECT_EQ(last.num("fileIndex"), files);
  EXPECT_EQ(last.num("etaSeconds"), 0);
  for (size_t i = 1; i < rs.size(); ++i) {
    EXPECT_GE(rs[i].num("doneBytes"), rs[i - 1].num("doneBytes")) << "report " << i;
    EXPECT_EQ(rs[i].num("totalBytes"), total);
    // The last report may follow a tick closely; the others keep the rhythm.
    if (i + 1 < rs.size()) {
      EXPECT_GE(rs[i].at - rs[i - 1].at, 200ms) << "report " << i;
    }
  }
}

TEST(RunProgress, SpeedFollowsWhatArrivesAndFilesInPlaceCountOnlyAsDone) {
  Rig rig;
  rig.add("Data/present.MPQ", patterned(1 * kMiB, 1));
  rig.add("Data/patch-4.MPQ", patterned(3 * kMiB, 2));
  testkit::writeFile(rig.root + "/Data/present.MPQ", rig.sites[0]->body);
  const int64_t total = 4 * kMiB;

  ASSERT_TRUE(rig.sync());
  auto rs = rig.events->take();
  // Before the transfer of the second file begins, the first is counted.
  expectFirstAndLast(rs, total, 2, 1 * kMiB);
  EXPECT_EQ(rs.front().num("fileIndex"), 2);

  // The true rate of the transfer, from the test's own clock.
  Clock::time_point started{};
  for (const auto& r : rs) {
    if (r.num("fileIndex") == 2) {
      started = r.at;
      break;
    }
  }
  ASSERT_NE(started, Clock::time_point{});
  const double seconds = std::chrono::duration<double>(rs.back().at - started).count();
  const double trueRate = static_cast<double>(3 * kMiB) / seconds;
  int judged = 0;
  for (size_t i = 1; i + 1 < rs.size(); ++i) {
    const double speed = static_cast<double>(rs[i].num("bytesPerSec"));
    // The file found in place is never speed.
    EXPECT_LE(speed, 1.5 * Rig::paceLimit()) << "report " << i;
    if (rs[i].at - started < 1s) continue;
    ++judged;
    EXPECT_GE(speed, 0.5 * trueRate) << "report " << i;
    EXPECT_LE(speed, 1.5 * trueRate) << "report " << i;
    if (rs[i].num("doneBytes") < total) {
      EXPECT_GT(rs[i].num("etaSeconds"), 0);
    }
  }
  EXPECT_GT(judged, 2) << "the transfer took " << seconds << " s";

  // The next run starts from nothing and moves nothing: every file is in place.
  ASSERT_TRUE(rig.sync());
  rs = rig.events->take();
  expectFirstAndLast(rs, total, 2, total);
  for (const auto& r : rs) EXPECT_EQ(r.num("bytesPerSec"), 0);
}

TEST(RunProgress, ResumedBytesCountAsDoneButNotAsSpeed) {
  Rig rig;
  rig.add("Data/patch-4.MPQ", patterned(3 * kMiB, 3));
  const int64_t size = 3 * kMiB;

  // A first run stopped at about two thirds leaves its part file.
  Context stopped = Context().withCancel();
  std::jthread canceller([&] {
    testkit::waitFor([&] { return rig.sites[0]->sent.load() >= size * 2 / 3; }, 30s);
    stopped.cancel();
  });
  auto first = rig.sync(stopped);
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().is(kCancelled)) << first.error().message();
  auto rs = rig.events->take();
  ASSERT_FALSE(rs.empty());
  EXPECT_LT(rs.back().num("doneBytes"), size) << "a stopped run claims no total";
  EXPECT_EQ(rig.run->tally().resumedFiles, 0);
  ASSERT_TRUE(testkit::waitFor([&] { return rig.servers[0]->inFlight() == 0; }));
  const int64_t kept = rig.sites[0]->sent.load();
  rig.sites[0]->sent = 0;

  ASSERT_TRUE(rig.sync());
  rs = rig.events->take();
  expectFirstAndLast(rs, size, 1, -1);
  EXPECT_LT(rig.sites[0]->sent.load(), size - kept / 2) << "the second run did not resume";
  ASSERT_GE(rs.size(), 3u) << "no report while the rest arrived";
  // The first report already counts what the part file held.
  EXPECT_GE(rs.front().num("doneBytes"), size - rig.sites[0]->sent.load() - 64 * 1024);
  EXPECT_GT(rs.front().num("doneBytes"), 0);
  for (size_t i = 1; i < rs.size(); ++i) EXPECT_LE(rs[i].num("bytesPerSec"), 1.5 * Rig::paceLimit()) << i;
  // The summary names the resumed file and what its part file held.
  auto tally = rig.run->tally();
  EXPECT_EQ(tally.resumedFiles, 1);
  EXPECT_GT(tally.resumedBytes, 0);
  EXPECT_LE(tally.resumedBytes, kept);
  EXPECT_GE(tally.resumedBytes, size - rig.sites[0]->sent.load() - 64 * 1024);
  EXPECT_EQ(tally.deltaFiles, 0);
}

}  // namespace
}  // namespace taldrove::downloader
