// Delta downloads from zchunk files, against nginx as the realm's server. The
// .zck files are made by Debian's own `zck` tool, so the launcher is checked
// against the format as zchunk writes it, not as this project writes it.
#include "core/downloader/delta_zck.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/downloader/progress.h"
#include "core/downloader/verified_sync.h"
#include "core/downloader/zck_handle.h"
#include "core/events/payloads.h"
#include "core/json/value.h"
#include "core/platform/file.h"
#include "support/fault_server.h"
#include "support/nginx.h"
#include "support/numbers.h"
#include "support/recording_events.h"
#include "support/site.h"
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

// `options` are the zck tool's own; the default is what the operator's tool
// writes (SHA-256, digests of the uncompressed chunks).
void makeZckWith(const std::string& file, const std::string& options) {
  std::string cmd = "zck " + options + " -o '" + file + ".zck' '" + file + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void makeZck(const std::string& file, const std::string& compression) {
  makeZckWith(file, "-u -h sha256 --compression-format=" + compression);
}

// Bytes this process has written (to any file) so far.
int64_t bytesWritten() {
  std::string io = testkit::readFile("/proc/self/io");
  auto at = io.find("wchar: ");
  return at == std::string::npos ? -1 : testkit::leadingNumber(io.substr(at + 7));
}

// The launcher's HTTP client with a gate on the chunk ranges: the first
// `allowed` ranges go through; every later one waits until those are
// complete, then stops the whole delta as a player's cancel would. Records
// the ranges that arrived, so a test knows exactly what a stopped delta had.
// The header's request (from byte 0) passes unrecorded.
class GatedClient : public net::Client {
 public:
  GatedClient(net::Client& inner, Context stop, size_t allowed)
      : inner_(inner), stop_(std::move(stop)), allowed_(allowed) {}
  Result<net::Response> fetch(const Context& ctx, const net::Request& req, size_t maxBytes) override {
    return inner_.fetch(ctx, req, maxBytes);
  }
  Result<net::Response> stream(const Context& ctx, const net::Request& req, const net::BodySink& sink) override {
    std::string range;
    for (const auto& [k, v] : req.headers)
      if (k == "Range") range = v;
    if (range.starts_with("bytes=0-")) return inner_.stream(ctx, req, sink);
    std::unique_lock lock(mutex_);
    if (started_++ < allowed_) {
      lock.unlock();
      auto r = inner_.stream(ctx, req, sink);
      lock.lock();
      if (r) arrived.insert(range);
      ++finished_;
      cv_.notify_all();
      return r;
    }
    cv_.wait(lock, [&] { return finished_ >= allowed_; });
    stop_.cancel();
    if (auto e = ctx.err(); !e) return fail(std::move(e).error());
    return fail("not stopped");
  }
  std::set<std::string> arrived;
  // A downloader whose requests go through this gate.
  Downloader downloader() { return Downloader(std::shared_ptr<net::Client>(std::shared_ptr<net::Client>(), this)); }

 private:
  net::Client& inner_;
  Context stop_;
  size_t allowed_;
  size_t started_ = 0, finished_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
};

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
    m.files = {{"Data/patch-4.MPQ", nginx->url("/big.MPQ"), static_cast<int64_t>(fresh.size()),
                testkit::sha256Hex(fresh), true, ""}};
  }
  // The last sync's run, for what it tells the support log.
  std::shared_ptr<RunProgress> run;
  Result<CheckCounts> sync() {
    auto index = VerifiedIndex::open(state.path(), root.path());
    // The run reports nowhere: the events here are the file transfer's.
    run = std::make_shared<RunProgress>(Context(), events::kSyncProgress, RunProgress::Ids{{"serverId", "r1"}});
    return syncWithIndex(*dl, Context().withEvents(events).withProgress(run), root.path(), m, CheckOptions{}, index);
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
      EXPECT_LT(testkit::numberIn(v.member("total")->text()), static_cast<long long>(kSize / 4));
    }
    EXPECT_EQ(events->names().back(), events::kDownloadDone);
    // The run's summary: one delta, most of the file taken from the old one;
    // the header its counter started with is no resumed part file.
    auto tally = run->tally();
    EXPECT_EQ(tally.deltaFiles, 1);
    EXPECT_GT(tally.reusedBytes, static_cast<int64_t>(kSize / 2));
    EXPECT_EQ(tally.resumedFiles, 0);
  }
}

// Whatever goes wrong on the delta path, the file ends right through the
// whole-file download, and a status line says why.
TEST_F(Delta, FallsBackToTheWholeFile) {
  struct Case {
    const char* name;
    std::function<void(Delta&)> prepare;
    int zckRequests = -1;  // the header's request only, when not -1
  };
  const std::vector<Case> cases = {
      {"no .zck", [](Delta& t) { fs::remove(t.www / "big.MPQ.zck"); }, 1},
      {"not a zchunk file", [](Delta& t) { testkit::writeFile(t.www / "big.MPQ.zck", testkit::patterned(90000, 3)); },
       1},
      // zck's defaults: zstd chunks with digests of the compressed bytes only,
      // which no local bytes can be matched by (without a kept header).
      {"compressed chunks without uncompressed digests", [](Delta& t) { makeZckWith(t.www / "big.MPQ", ""); }, 1},
      {"a local file that shares nothing with the new version",
       [](Delta& t) {
         makeZck(t.www / "big.MPQ", "none");
         testkit::writeFile(t.root / "Data/patch-4.MPQ", testkit::patterned(kSize, 99));
       }},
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
    const int zckBefore = count("big.MPQ.zck");
    auto r = sync();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(local() == fresh);
    auto lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Downloading Data/patch-4.MPQ whole (no delta: ")) << lines[0];
    EXPECT_TRUE(events->named(events::kDownloadError).empty());
    EXPECT_EQ(run->tally().deltaFiles, 0);
    EXPECT_EQ(run->tally().resumedFiles, 0);
    // The whole download keeps the header the delta already had (or knows
    // there is none) without asking again.
    if (c.zckRequests >= 0) {
      EXPECT_EQ(count("big.MPQ.zck") - zckBefore, c.zckRequests) << nginx->accessLog();
    }
    // No stray sibling is left in the profile.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "Data"), fs::directory_iterator()), 1);
  }
}

// zchunk files as Debian's zck writes them, with its own digest types: each
// is used as it is, with no fallback to the whole file.
TEST_F(Delta, ZchunkFilesOfEveryDigestType) {
  for (const char* options :
       {"--compression-format=none", "-u -h sha512_128", "-u -h sha512 --compression-format=none", "-u -h sha256"}) {
    SCOPED_TRACE(options);
    testkit::writeFile(root / "Data/patch-4.MPQ", old);
    makeZckWith(www / "big.MPQ", options);
    events->clear();
    auto r = sync();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(local() == fresh);
    EXPECT_TRUE(statusLines().empty()) << statusLines()[0];
  }
}

// zck's defaults (zstd, digests of the compressed chunks only): a file that
// came whole keeps its header, and the next update takes the local chunks by
// it, comparing stored digests as libzck itself does.
TEST_F(Delta, ZckDefaultsByTheKeptHeader) {
  makeZckWith(www / "big.MPQ", "");
  fs::remove(root / "Data/patch-4.MPQ");
  ASSERT_TRUE(sync());
  const int whole = count("GET /big.MPQ HTTP");
  std::string third = fresh;
  for (size_t i = 3000000; i < 3002000; ++i) third[i] = static_cast<char>(~third[i]);
  testkit::writeFile(www / "big.MPQ", third);
  makeZckWith(www / "big.MPQ", "");
  m.files[0].sha256 = testkit::sha256Hex(third);
  events->clear();
  auto r = sync();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(local() == third);
  EXPECT_TRUE(statusLines().empty()) << statusLines()[0];
  EXPECT_EQ(count("GET /big.MPQ HTTP"), whole) << "no request for the whole file";
}

// 100 bytes inserted at the start move every byte after them: the chunks are
// still found in the local file, and the local file is not written out again
// on the way (the process writes about the new file once, into its part file).
TEST_F(Delta, MovedContentWithoutACopyOfTheLocalFile) {
  std::string moved = testkit::patterned(100, 5) + old;
  moved.resize(kSize);
  testkit::writeFile(www / "big.MPQ", moved);
  makeZck(www / "big.MPQ", "zstd");
  m.files[0].sha256 = testkit::sha256Hex(moved);
  testkit::TempDir out;
  const int64_t before = bytesWritten();
  auto d = deltaDownload(Context(), *dl, m.files[0], root / "Data/patch-4.MPQ", 1, 1,
                         DeltaOptions{"", out / "patch-4.MPQ"});
  const int64_t written = bytesWritten() - before;
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(testkit::readFile(out / "patch-4.MPQ") == moved);
  EXPECT_LT(d->fetched, 256 * 1024);
  EXPECT_LT(written, static_cast<int64_t>(kSize) * 5 / 4);
}

// A header that claims chunks larger than the launcher holds in memory is
// not used (a hostile one could claim 64 MiB chunks on every connection).
TEST_F(Delta, ChunksLargerThanTheBoundAreRefused) {
  const std::string big = testkit::patterned(20 << 20, 8);
  testkit::writeFile(www / "huge.MPQ", big);
  {
    // zck itself stops at 10 MiB; libzck writes what it is told.
    auto out = platform::NewFile::create(www / "huge.MPQ.zck").value();
    Zck z(zck_create());
    ASSERT_TRUE(zck_init_write(z.get(), out.file().descriptor()));
    ASSERT_TRUE(zck_set_ioption(z.get(), ZCK_COMP_TYPE, ZCK_COMP_NONE));
    ASSERT_TRUE(zck_set_ioption(z.get(), ZCK_MANUAL_CHUNK, 1));
    ASSERT_TRUE(zck_set_ioption(z.get(), ZCK_CHUNK_MAX, 64 << 20));
    ASSERT_EQ(zck_write(z.get(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
    ASSERT_TRUE(zck_close(z.get()));
    ASSERT_TRUE(out.commit());
  }
  testkit::writeFile(root / "Data/huge.MPQ", testkit::patterned(20 << 20, 9));
  manifest::File f{
      "Data/huge.MPQ", nginx->url("/huge.MPQ"), static_cast<int64_t>(big.size()), testkit::sha256Hex(big), true, ""};
  auto d = deltaDownload(Context(), *dl, f, root / "Data/huge.MPQ", 1, 1);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("chunks larger than"), std::string::npos) << d.error().message();
  EXPECT_EQ(count("huge.MPQ.zck"), 1) << nginx->accessLog();
}

// Changes in place (no bytes moved): the chunks are found at their offsets.
TEST_F(Delta, ChangesInPlace) {
  std::string edited = old;
  for (size_t i = 3000000; i < 3004000; ++i) edited[i] = static_cast<char>(~edited[i]);
  testkit::writeFile(www / "big.MPQ", edited);
  makeZck(www / "big.MPQ", "zstd");
  m.files[0].sha256 = testkit::sha256Hex(edited);
  auto d = deltaDownload(Context(), *dl, m.files[0], root / "Data/patch-4.MPQ", 1, 1);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(local() == edited);
  EXPECT_LT(d->fetched, 512 * 1024);
  EXPECT_GT(d->reused, static_cast<int64_t>(kSize - 512 * 1024));
}

// A delta stopped part way keeps the chunks it wrote: the next attempt
// fetches only the ranges still missing, and chunks whose bytes were damaged
// since are checked again and fetched once more.
TEST_F(Delta, StoppedThenRunAgainFetchesOnlyWhatIsMissing) {
  makeZck(www / "big.MPQ", "none");
  const std::string dest = root / "Data/patch-4.MPQ";
  // The ranges of a delta that runs through.
  std::set<std::string> all;
  {
    GatedClient everything(dl->httpClient(), Context(), SIZE_MAX);
    ASSERT_TRUE(deltaDownload(Context(), everything.downloader(), m.files[0], dest, 1, 1));
    all = everything.arrived;
    ASSERT_GE(all.size(), 3u) << "the changes must need several ranges";
  }
  for (bool damage : {false, true}) {
    SCOPED_TRACE(damage ? "a written chunk damaged since" : "part file as left");
    testkit::writeFile(dest, old);
    Context stop = Context().withCancel();
    GatedClient first(dl->httpClient(), stop, 1);
    auto r = deltaDownload(stop, first.downloader(), m.files[0], dest, 1, 1);
    ASSERT_FALSE(r);
    ASSERT_EQ(first.arrived.size(), 1u);
    EXPECT_TRUE(local() == old);
    ASSERT_TRUE(fs::exists(dest + ".delta.part"));
    {
      // The record names merged ranges in order: no two touch.
      auto record = json::parse(testkit::readFile(dest + ".delta.part.json")).value();
      const auto& done = record.member("done")->items();
      for (size_t k = 1; k < done.size(); ++k)
        EXPECT_LT(testkit::numberIn(done[k - 1].items()[1].text()), testkit::numberIn(done[k].items()[0].text()));
    }
    if (damage) {
      // Every byte the record names as written is changed since.
      auto record = json::parse(testkit::readFile(dest + ".delta.part.json")).value();
      std::string part = testkit::readFile(dest + ".delta.part");
      for (const auto& range : record.member("done")->items()) {
        for (auto at = testkit::numberIn(range.items()[0].text()); at < testkit::numberIn(range.items()[1].text());
             ++at)
          part[static_cast<size_t>(at)] = static_cast<char>(~part[static_cast<size_t>(at)]);
      }
      testkit::writeFile(dest + ".delta.part", part);
    }

    GatedClient again(dl->httpClient(), Context(), SIZE_MAX);
    auto d = deltaDownload(Context(), again.downloader(), m.files[0], dest, 1, 1);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(local() == fresh);
    std::set<std::string> want = all;
    if (!damage) want.erase(*first.arrived.begin());
    EXPECT_EQ(again.arrived, want);
    EXPECT_EQ(d->resumed > 0, !damage);
    EXPECT_FALSE(fs::exists(dest + ".delta.part"));
    EXPECT_FALSE(fs::exists(dest + ".delta.part.json"));
  }
}

// The header of the version a sync installed is kept; the next update takes
// the local file's chunks from it while the file's stat matches the index,
// and passes over a kept header that does not fit the local file.
TEST_F(Delta, KeptHeaderOfTheInstalledVersion) {
  makeZck(www / "big.MPQ", "zstd");
  ASSERT_TRUE(sync());
  const std::string v2 = state / ("zck-headers/" + m.files[0].sha256 + ".zck");
  ASSERT_TRUE(fs::exists(v2));

  // A third version, with content moved again.
  std::string third = fresh;
  third.insert(1000000, testkit::patterned(5000, 91));
  third.resize(kSize);
  testkit::writeFile(www / "big.MPQ", third);
  makeZck(www / "big.MPQ", "zstd");
  manifest::File f = m.files[0];
  f.sha256 = testkit::sha256Hex(third);
  const std::string dest = root / "Data/patch-4.MPQ";

  struct Case {
    const char* name;
    std::string header;
    bool used;
  };
  testkit::TempDir scratch;
  testkit::writeFile(scratch / "short.zck", testkit::readFile(www / "big.MPQ.zck").substr(0, 100));
  for (const Case& c : {Case{"kept header", v2, true}, Case{"not a header", scratch / "short.zck", false},
                        Case{"header of another version", www / "big.MPQ.zck", false}}) {
    SCOPED_TRACE(c.name);
    testkit::writeFile(dest, fresh);
    auto d = deltaDownload(Context(), *dl, f, dest, 1, 1, DeltaOptions{c.header, ""});
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->keptHeader, c.used);
    EXPECT_TRUE(local() == third);
    EXPECT_LT(d->fetched, static_cast<int64_t>(kSize / 4));
  }

  // Through a sync: the kept header of the version replaced goes.
  testkit::writeFile(dest, fresh);
  ASSERT_TRUE(sync());  // records the local file (version 2) again
  m.files[0] = f;
  auto r = sync();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(local() == third);
  EXPECT_TRUE(statusLines().empty());
  EXPECT_FALSE(fs::exists(v2));
  EXPECT_TRUE(fs::exists(state / ("zck-headers/" + f.sha256 + ".zck")));
}

// Without a local file the file comes whole, with no delta attempt; only its
// zchunk header is fetched then, and kept for the next update.
TEST_F(Delta, NoLocalFileWholeDownloadKeepsTheHeader) {
  makeZck(www / "big.MPQ", "none");
  fs::remove(root / "Data/patch-4.MPQ");
  auto r = sync();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(local() == fresh);
  EXPECT_EQ(count("GET /big.MPQ.zck HTTP/1.1 206"), 1) << nginx->accessLog();
  EXPECT_EQ(count("big.MPQ.zck"), 1) << nginx->accessLog();
  EXPECT_TRUE(statusLines().empty());
  EXPECT_TRUE(fs::exists(state / ("zck-headers/" + m.files[0].sha256 + ".zck")));
}

// A sync's delta runs beside its other files, in the same batch and within
// the same bound of open requests: the small files are asked for while the
// delta's chunk ranges wait (each waits until one of them has been asked
// for, which a delta run before the batch would never see). A delta that
// fails, on a stale .zck or a server that answers its ranges with the whole
// file, falls back to the whole file on its worker while the others finish.
TEST_F(Delta, BesideTheOtherFilesOfTheBatch) {
  struct Case {
    const char* name;
    bool stale = false;    // the .zck of the old version
    bool hostile = false;  // ranges of the .zck answered 200 with all of it
    bool delta = true;     // the file arrives as a delta
  };
  constexpr int kSmall = 6;
  constexpr int kBound = 4;
  for (const Case& c : {Case{"delta", false, false, true}, Case{"stale .zck", true, false, false},
                        Case{"ranges answered 200", false, true, false}}) {
    SCOPED_TRACE(c.name);
    testkit::writeFile(root / "Data/patch-4.MPQ", old);
    for (int i = 0; i < kSmall; ++i) fs::remove(root / ("Data/s" + std::to_string(i)));
    if (c.stale) {
      testkit::TempDir other;
      testkit::writeFile(other / "big.MPQ", old);
      makeZck(other / "big.MPQ", "zstd");
      fs::copy_file(other / "big.MPQ.zck", www / "big.MPQ.zck", fs::copy_options::overwrite_existing);
    } else {
      makeZck(www / "big.MPQ", "zstd");
    }
    std::map<std::string, std::unique_ptr<testkit::Site>> sites;
    auto serve = [&](const std::string& target, std::string body) {
      sites[target] = std::make_unique<testkit::Site>();
      sites[target]->body = std::move(body);
    };
    serve("/big.MPQ", fresh);
    serve("/big.MPQ.zck", testkit::readFile(www / "big.MPQ.zck"));
    sites["/big.MPQ.zck"]->rangesAs200 = c.hostile;
    for (int i = 0; i < kSmall; ++i)
      serve("/s" + std::to_string(i), testkit::patterned(64 * 1024, static_cast<uint32_t>(40 + i)));

    std::mutex mutex;
    std::condition_variable cv;
    int smallAsked = 0;
    int chunkRanges = 0, chunkRangesAfterSmall = 0;
    testkit::FaultServer server([&](const testkit::RawRequest& r, testkit::RawConn& conn) {
      auto site = sites.find(r.target);
      if (site == sites.end()) {
        conn.send(testkit::replyHead(404, {"Content-Length: 0"}));
        return;
      }
      if (r.target.starts_with("/s")) {
        std::lock_guard lock(mutex);
        ++smallAsked;
        cv.notify_all();
      } else if (r.target == "/big.MPQ.zck" && r.hasRange && r.first > 0) {
        std::unique_lock lock(mutex);
        ++chunkRanges;
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return smallAsked > 0; })) ++chunkRangesAfterSmall;
      }
      site->second->handle(r, conn);
    });
    manifest::Manifest batch;
    batch.files = {{"Data/patch-4.MPQ", server.url("/big.MPQ"), static_cast<int64_t>(fresh.size()),
                    testkit::sha256Hex(fresh), true, ""}};
    for (int i = 0; i < kSmall; ++i) {
      const std::string name = "s" + std::to_string(i);
      batch.files.push_back(
          {"Data/" + name, server.url("/" + name), 64 * 1024, testkit::sha256Hex(sites["/" + name]->body), true, ""});
    }
    Downloader bounded(net::Client::create().value(), kBound);
    auto index = VerifiedIndex::open(state.path(), root.path());
    run = std::make_shared<RunProgress>(Context(), events::kSyncProgress, RunProgress::Ids{{"serverId", "r1"}});
    events->clear();
    auto r = syncWithIndex(bounded, Context().withEvents(events).withProgress(run), root.path(), batch, CheckOptions{},
                           index);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->repaired, 1 + kSmall);
    EXPECT_TRUE(local() == fresh);
    for (int i = 0; i < kSmall; ++i)
      EXPECT_TRUE(testkit::readFile(root / ("Data/s" + std::to_string(i))) == sites["/s" + std::to_string(i)]->body);
    EXPECT_LE(server.maxInFlight(), kBound);
    EXPECT_TRUE(events->named(events::kDownloadError).empty());
    EXPECT_EQ(events->named(events::kDownloadDone).size(), static_cast<size_t>(1 + kSmall));
    int whole = 0;
    for (const auto& req : server.log()) whole += req.target == "/big.MPQ" ? 1 : 0;
    EXPECT_EQ(run->tally().deltaFiles, c.delta ? 1 : 0);
    if (c.delta) {
      EXPECT_EQ(whole, 0);
      EXPECT_TRUE(statusLines().empty());
      std::lock_guard lock(mutex);
      EXPECT_GT(chunkRanges, 0);
      EXPECT_EQ(chunkRangesAfterSmall, chunkRanges) << "the small files waited for the delta";
    } else {
      EXPECT_GE(whole, 1);
      auto lines = statusLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("Downloading Data/patch-4.MPQ whole (no delta: ")) << lines[0];
    }
  }
}

}  // namespace
}  // namespace taldrove::downloader
