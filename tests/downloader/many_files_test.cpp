#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/downloader/downloader.h"
#include "core/downloader/part_file.h"
#include "core/downloader/resume.h"
#include "core/downloader/verified_index.h"
#include "core/downloader/verified_sync.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/json/value.h"
#include "support/nginx.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/worker.h"

namespace taldrove::downloader {
namespace {

using testkit::FaultServer;
using testkit::patterned;
using testkit::RawRequest;
using testkit::sha256Hex;

constexpr int64_t kMiB = 1024 * 1024;

int countLines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

// A realm of many small files and one large one, synced from nginx (the real
// peer) as it serves ranges and as a server that serves none. No HEAD is
// sent; each small file costs one GET; the large one comes in ranges where
// they are served and in one reply where not; a second sync asks nothing.
TEST(ManyFilesNginx, OneRequestPerFileNoHeadRangesWhereServed) {
  if (!testkit::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
  struct Case {
    const char* name;
    const char* directives;
    std::string bigRequests;  // the access log's lines for big.bin
  } cases[] = {
      {"ranges served", "", "GET /big.bin HTTP/1.1 206\nGET /big.bin HTTP/1.1 206\n"},
      {"no ranges (max_ranges 0)", "max_ranges 0;", "GET /big.bin HTTP/1.1 200\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::Nginx nginx(dir / "www", c.directives);
    nginx.start();
    manifest::Manifest m;
    auto add = [&](const std::string& rel, const std::string& body) {
      testkit::writeFile(dir / ("www/" + rel), body);
      manifest::File f;
      f.path = "Data/" + rel;
      f.url = nginx.url("/" + rel);
      f.size = static_cast<int64_t>(body.size());
      f.sha256 = sha256Hex(body);
      f.required = true;
      m.files.push_back(std::move(f));
    };
    for (int i = 0; i < 40; ++i) add("small/f" + std::to_string(i), patterned(2048, static_cast<uint32_t>(i + 1)));
    add("big.bin", patterned(static_cast<size_t>(5 * kMiB + 3), 99));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);

    auto dl = Downloader::create().value();
    const std::string root = dir / "profile";
    auto index = VerifiedIndex::open(dir / "state", root);
    auto r = syncWithIndex(*dl, Context(), root, m, CheckOptions{}, index);
    ASSERT_TRUE(r) << r.error().message() << "\n" << nginx.accessLog();
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(testkit::readFile(root + "/Data/small/f" + std::to_string(i)),
                patterned(2048, static_cast<uint32_t>(i + 1)));
    }
    EXPECT_EQ(sha256Hex(testkit::readFile(root + "/Data/big.bin")), m.files.back().sha256);
    const std::string log = nginx.accessLog();
    EXPECT_EQ(countLines(log, "HEAD"), 0) << log;
    EXPECT_EQ(countLines(log, "GET /small/"), 40) << log;
    std::string big;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("GET /big.bin ")) big += line + "\n";
    EXPECT_EQ(big, c.bigRequests);

    auto again = syncWithIndex(*dl, Context(), root, m, CheckOptions{}, index);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(nginx.accessLog(), log);
  }
}

// Files served by a FaultServer: each path's body is its name repeated, in
// slow blocks, except the paths a test makes fail.
struct Shelf {
  std::set<std::string> failing;
  std::chrono::milliseconds pause{20};
  std::atomic<int> aborted{0};
  FaultServer server{[this](const RawRequest& r, testkit::RawConn& c) { handle(r, c); }};
  testkit::TempDir dir;
  std::shared_ptr<testkit::RecordingEvents> events = std::make_shared<testkit::RecordingEvents>();

  static std::string bodyOf(const std::string& target) {
    return patterned(64 * 1024, static_cast<uint32_t>(target.size() * 7 + target.back()));
  }
  void handle(const RawRequest& r, testkit::RawConn& c) {
    if (failing.contains(r.target)) {
      c.send(testkit::replyHead(500, {"Content-Length: 0"}));
      return;
    }
    std::string body = bodyOf(r.target);
    c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(body.size()), "ETag: \"e\""}));
    for (size_t at = 0; at < body.size(); at += 8192) {
      if (!c.send(std::string_view(body).substr(at, 8192))) {
        ++aborted;
        return;
      }
      std::this_thread::sleep_for(pause);
    }
  }
  // `n` files to stage in the profile's folder, with their jobs.
  std::vector<manifest::File> files(int n) const {
    std::vector<manifest::File> out;
    for (int i = 0; i < n; ++i) {
      manifest::File f;
      f.path = "Data/f" + std::to_string(i);
      f.url = server.url("/f" + std::to_string(i));
      f.size = 64 * 1024;
      f.sha256 = sha256Hex(bodyOf("/f" + std::to_string(i)));
      f.required = true;
      out.push_back(std::move(f));
    }
    return out;
  }
  std::vector<Downloader::Job> jobs(const std::vector<manifest::File>& fs) const {
    std::vector<Downloader::Job> out;
    for (size_t i = 0; i < fs.size(); ++i) out.push_back({&fs[i], dir / ("out/f" + std::to_string(i)), int(i) + 1});
    return out;
  }
};

std::unique_ptr<Downloader> downloaderOf(int connections) {
  return std::make_unique<Downloader>(net::Client::create().value(), connections);
}

// Files go side by side up to the bound of open connections, never beyond.
TEST(DownloadMany, SeveralFilesAtOnceWithinTheBound) {
  Shelf shelf;
  auto fs = shelf.files(12);
  auto dl = downloaderOf(4);
  auto r = dl->downloadMany(Context().withEvents(shelf.events), shelf.jobs(fs), 12);
  ASSERT_TRUE(r) << r.error().message();
  for (size_t i = 0; i < fs.size(); ++i)
    EXPECT_EQ(testkit::readFile(shelf.dir / ("out/f" + std::to_string(i))), Shelf::bodyOf("/f" + std::to_string(i)));
  EXPECT_EQ(shelf.server.maxInFlight(), 4);
  EXPECT_EQ(shelf.server.requests("GET"), 12);
  EXPECT_EQ(shelf.server.requests("HEAD"), 0);
  EXPECT_EQ(shelf.events->named(events::kDownloadDone).size(), 12u);
}

// The first failure ends the others at once: their connections go, no
// further file begins, and only the failure is told. A cancel does the same.
TEST(DownloadMany, FirstFailureOrCancelStopsEveryTransfer) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "a file fails");
    Shelf shelf;
    shelf.pause = std::chrono::milliseconds(100);  // each healthy file takes ~0.8 s
    if (!cancel) shelf.failing = {"/f2"};
    auto fs = shelf.files(20);
    auto dl = downloaderOf(4);
    Context ctx = Context().withEvents(shelf.events).withCancel();
    std::jthread canceller;
    if (cancel) {
      canceller = std::jthread([&] {
        testkit::waitFor([&] { return shelf.server.inFlight() == 4; });
        ctx.cancel();
      });
    }
    auto r = dl->downloadMany(ctx, shelf.jobs(fs), 20);
    ASSERT_FALSE(r);
    // One error is told, for the file that stopped first.
    auto errors = shelf.events->named(events::kDownloadError);
    ASSERT_EQ(errors.size(), 1u);
    if (cancel) {
      EXPECT_TRUE(r.error().is(kErrCanceled)) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), "GET " + fs[2].url + ": status 500");
      EXPECT_EQ(json::parse(errors[0].payload)->member("file")->text(), "Data/f2");
    }
    // Every healthy transfer that began was cut off, none ran to its end.
    EXPECT_LE(shelf.server.requests("GET"), 5);
    const int healthy = shelf.server.requests("GET") - (cancel ? 0 : 1);
    EXPECT_TRUE(testkit::waitFor([&] { return shelf.aborted.load() == healthy; })) << shelf.aborted.load();
    EXPECT_TRUE(shelf.events->named(events::kDownloadDone).empty());
    // What arrived stays beside each stopped file for the next attempt.
    for (size_t i = 0; i < fs.size(); ++i)
      EXPECT_FALSE(std::filesystem::exists(shelf.dir / ("out/f" + std::to_string(i))));
    // (A transfer whose first reply had not come when the others were cut
    // off has nothing to keep; on a slow machine that may be any of them.)
    for (size_t i = 0; i < fs.size(); ++i) {
      const auto out = shelf.dir / ("out/f" + std::to_string(i));
      if (std::filesystem::exists(partPath(out))) {
        EXPECT_TRUE(std::filesystem::exists(recordPath(out))) << i;
      }
    }
  }
}

// A launcher killed while a batch is in flight: small files already in
// place, a file in ranges and files as one stream half way. Every file is
// then either whole and verified at its destination, or absent with a part
// file whose record a rerun takes; the rerun finishes every file, asks
// nothing for the whole ones and only what the records lack for the rest.
TEST(DownloadMany, ResumeAfterTheProcessIsKilledMidBatch) {
  struct Served {
    const char* path;
    int64_t size;
    bool slow;  // still arriving when the process is killed
  } served[] = {
      {"/small0", 200 * 1024, false},   {"/small1", 300 * 1024, false}, {"/stream0", 3 * kMiB, true},
      {"/stream1", 3 * kMiB + 5, true}, {"/ranged", 12 * kMiB, true},
  };
  std::map<std::string, std::unique_ptr<testkit::Site>> sites;
  for (const auto& s : served) {
    auto site = std::make_unique<testkit::Site>();
    site->body = patterned(static_cast<size_t>(s.size), static_cast<uint32_t>(sites.size() + 11));
    site->etag = "\"v1\"";
    site->block = 64 * 1024;
    if (s.slow) site->pause = std::chrono::milliseconds(50);
    sites[s.path] = std::move(site);
  }
  FaultServer server([&](const RawRequest& r, testkit::RawConn& c) { sites.at(r.target)->handle(r, c); });
  testkit::TempDir dir;
  const std::string root = dir / "profile";
  std::vector<manifest::File> files;
  std::vector<std::string> args = {"download-many", root};
  for (const auto& s : served) {
    manifest::File f;
    f.path = std::string("Data") + s.path;
    f.url = server.url(s.path);
    f.size = s.size;
    f.sha256 = sha256Hex(sites.at(s.path)->body);
    f.required = true;
    args.insert(args.end(), {f.url, f.path, std::to_string(f.size), f.sha256});
    files.push_back(std::move(f));
  }
  auto dest = [&](size_t i) { return root + "/" + files[i].path; };
  auto recordOf = [&](size_t i) -> std::optional<PartRecord> {
    auto doc = json::parse(testkit::readFile(recordPath(dest(i))));
    if (!doc) return std::nullopt;
    auto r = PartRecord::fromJson(*doc);
    return r ? std::optional<PartRecord>(*r) : std::nullopt;
  };

  server.publish();
  const pid_t child = testkit::startWorker(args).pid;
  ASSERT_GT(child, 0) << std::strerror(errno);
  // Killed once the small files are in place and every slow one has a
  // quarter of its bytes on record.
  const bool midBatch = testkit::waitFor(
      [&] {
        for (size_t i = 0; i < files.size(); ++i) {
          if (!served[i].slow && !std::filesystem::exists(dest(i))) return false;
          if (served[i].slow) {
            auto rec = recordOf(i);
            if (!rec || rec->doneBytes() < files[i].size / 4) return false;
          }
        }
        return true;
      },
      std::chrono::seconds(60));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(midBatch) << server.totalRequests() << " requests";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(testkit::waitFor([&] { return server.inFlight() == 0; }));

  // What the kill left, file by file.
  std::vector<int64_t> owed(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    if (std::filesystem::exists(dest(i))) {
      EXPECT_EQ(sha256Hex(testkit::readFile(dest(i))), files[i].sha256);
      continue;
    }
    auto rec = takeResumable(dest(i), files[i].url);
    ASSERT_TRUE(rec) << "no part file a rerun can take";
    EXPECT_GT(rec->doneBytes(), 0);
    // A stream whose record holds every byte starts over (nothing tells
    // that the bytes are the server's until they are read whole).
    const bool whole = rec->doneBytes() == files[i].size;
    owed[i] = files[i].size >= kMinChunk || !whole ? files[i].size - rec->doneBytes() : files[i].size;
  }

  for (auto& [path, site] : sites) {
    site->sent = 0;
    site->pause = {};
  }
  const size_t before = server.log().size();
  auto dl = Downloader::create().value();
  std::vector<Downloader::Job> jobs;
  for (size_t i = 0; i < files.size(); ++i) jobs.push_back({&files[i], dest(i), int(i) + 1});
  auto again = dl->downloadMany(Context(), jobs, int(files.size()));
  ASSERT_TRUE(again) << again.error().message();
  const auto log = server.log();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(sha256Hex(testkit::readFile(dest(i))), files[i].sha256);
    EXPECT_FALSE(std::filesystem::exists(partPath(dest(i))));
    EXPECT_FALSE(std::filesystem::exists(recordPath(dest(i))));
    EXPECT_EQ(sites.at(served[i].path)->sent.load(), owed[i]);
    if (owed[i] == 0) {
      for (size_t k = before; k < log.size(); ++k) {
        EXPECT_NE(log[k].target, served[i].path);
      }
    }
  }
}

}  // namespace
}  // namespace taldrove::downloader
