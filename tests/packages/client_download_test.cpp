/*
 * Runs the client download and extraction end to end against local HTTP servers, then checks the
 * folder on disk, the events sent and the error texts. Except for the resume test, the tests share
 * a fixture whose handler serves whatever bytes the fixture holds at the moment of the request, so
 * a test can swap the archive between two runs. Failures come from truncated responses, patched
 * zip bytes, a file size limit or a cancel. After a failure a test looks at what is left in the
 * game folder, and several run again there to see whether it is reused or fetched anew.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "app/running_transfers.h"
#include "core/digest/sha256.h"
#include "core/downloader/part_file.h"
#include "core/downloader/progress.h"
#include "core/downloader/resume.h"
#include "core/error/kind.h"
#include "core/json/value.h"
#include "core/packages/client_download.h"
#include "support/fault_server.h"
#include "support/http_server.h"
#include "support/make_zip.h"
#include "support/recording_events.h"
#include "support/site.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

// Members are initialised in the order they are declared, so the temporary folder must stay ahead
// of the game path, and the event recorder ahead of the context that carries it.
class ClientDownload : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string archive_;  // the archive's bytes as served
  std::string game_ = tmp_ / "Taldrove";
  HttpServer server_;
  std::atomic<int> requests_{0};
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  Context ctx_ = Context().withEvents(events_);
  std::shared_ptr<net::Client> http_ = *net::Client::create();
  PathLocks locks_;

  void SetUp() override {
    makeZip(tmp_ / "src.zip", {folder("WoW/"), file("WoW/Wow.exe", "exe"), file("WoW/Data/common.MPQ", "mpq")});
    archive_ = readFile(tmp_ / "src.zip");
    // The source zip sits in the same folder that run() passes as the target, so it is removed to
    // leave only what a run creates there.
    fs::remove(tmp_ / "src.zip");
  }

  // Serves the archive; `chunkDelay` sends it in pieces with pauses and
  // without a Content-Length.
  void serve(std::chrono::milliseconds chunkDelay = {}) {
    // The handler reads the archive member on each request and keeps no copy, so bytes assigned
    // after serve() are what the next run downloads.
    server_.server().Get("/Taldrove_3.3.5a.zip", [this, chunkDelay](const httplib::Request&, httplib::Response& res) {
      // Counted on the server's thread while the test thread reads it, hence the atomic.
      ++requests_;
      if (chunkDelay.count() == 0) {
        res.set_content(archive_, "application/zip");
        return;
      }
      res.set_chunked_content_provider("application/zip", [this, chunkDelay](size_t offset, httplib::DataSink& sink) {
        if (offset >= archive_.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(chunkDelay);
        // A quarter plus one byte takes at most four pieces: a 400-byte archive goes out as 101,
        // 101, 101 and 97 bytes. The added byte also keeps a piece from being empty, which would
        // never move the offset forward.
        size_t n = std::min<size_t>(archive_.size() - offset, archive_.size() / 4 + 1);
        return sink.write(archive_.data() + offset, n);
      });
    });
    server_.start();
  }

  // With the report of the whole run, as the operation sends it.
  Result<std::string> run(std::string sha256 = "") {
    // The progress object gets the plain context to send its events through, and a context
    // carrying that object goes to the download. Its id, the target folder, comes back as the
    // first field of each payload checked below.
    auto progress = std::make_shared<downloader::RunProgress>(ctx_, "client:progress",
                                                              downloader::RunProgress::Ids{{"targetDir", tmp_.path()}});
    return packages::downloadAndExtractClient(ctx_.withProgress(progress), *http_, locks_,
                                              {server_.url("/Taldrove_3.3.5a.zip"), std::move(sha256)}, tmp_.path());
  }

  std::vector<std::string> statusLines() const {
    std::vector<std::string> out;
    // Each payload is a JSON string, so it is parsed to drop the quotes and escapes. The order of
    // sending is kept, which lets tests compare the whole list.
    for (const auto& e : events_->named("status:message")) out.push_back(json::parse(e.payload)->text());
    return out;
  }
};

}  // namespace

TEST_F(ClientDownload, SuccessUnpacksWithoutTheRootFolderAndRemovesTheArchive) {
  serve();
  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, game_);
  EXPECT_EQ(readFile(game_ + "/Wow.exe"), "exe");
  EXPECT_EQ(readFile(game_ + "/Data/common.MPQ"), "mpq");
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
  EXPECT_EQ(statusLines(), (std::vector<std::string>{"Downloading game client (2.7 GB)...",
                                                     "Extracting game files (this may take a minute)...",
                                                     "Extracting game files: 100%...", "Installation complete!"}));
  auto start = events_->named("download:start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].payload, R"({"file":"Taldrove_3.3.5a.zip","totalSize":)" + std::to_string(archive_.size()) +
                                  R"(,"index":1,"ofTotal":1})");
  // The download announces itself before anything else but its status line.
  EXPECT_EQ(events_->names()[1], "download:start");
  auto progress = events_->named("client:progress");
  // Only the first and last reports are fixed. How many come between them depends on timing, so
  // the test asks for at least two and checks the ends.
  ASSERT_GE(progress.size(), 2u);
  const std::string size = std::to_string(archive_.size());
  // The opening report already knows the total but has no speed to work with, so the remaining
  // time is -1 for unknown and the path is still empty.
  EXPECT_EQ(progress.front().payload, R"({"targetDir":)" + json::encode(tmp_.path()) +
                                          R"(,"doneBytes":0,"totalBytes":)" + size +
                                          R"(,"fileIndex":0,"fileCount":1,"path":"","bytesPerSec":0,"etaSeconds":-1})");
  auto last = *json::parse(progress.back().payload);
  EXPECT_EQ(last.member("doneBytes")->text(), size);
  EXPECT_EQ(last.member("totalBytes")->text(), size);
  EXPECT_EQ(last.member("path")->text(), "Taldrove_3.3.5a.zip");
  EXPECT_EQ(last.member("etaSeconds")->text(), "0");
}

TEST_F(ClientDownload, ExistingWowExeSkipsTheDownload) {
  serve();
  writeFile(game_ + "/Wow.exe", "already here");
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, game_);
  // The server is running, so a count of zero shows that the existing file alone decided the
  // outcome, before any request was made.
  EXPECT_EQ(requests_, 0);
  EXPECT_EQ(statusLines(),
            std::vector<std::string>{"WoW installation already detected in this folder. Skipping download."});
  EXPECT_EQ(readFile(game_ + "/Wow.exe"), "already here");
}

TEST_F(ClientDownload, AFolderNamedWowExeIsNoInstallation) {
  serve();
  fs::create_directories(game_ + "/Wow.exe");
  auto r = run();
  // The archive's Wow.exe does not replace the folder.
  ASSERT_FALSE(r);
  // One request proves that the folder was not taken for an installation: the archive was fetched,
  // and the run failed only when the unpacked file was renamed onto the folder.
  EXPECT_EQ(requests_, 1);
  // The message names the rename's source between these two parts. Only the start and the end are
  // compared, so the test does not depend on where files are unpacked first.
  EXPECT_TRUE(r.error().message().starts_with("extract files: rename ")) << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(" " + game_ + "/Wow.exe: Is a directory")) << r.error().message();
  EXPECT_TRUE(fs::is_directory(game_ + "/Wow.exe"));
}

TEST_F(ClientDownload, WithoutContentLengthSizesAreUnknown) {
  serve(std::chrono::milliseconds(120));
  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  auto start = events_->named("download:start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_NE(start[0].payload.find(R"("totalSize":-1)"), std::string::npos) << start[0].payload;
  // Five pauses of 120 ms: at least one report at 250 ms or later.
  int downloadReports = 0;
  for (const auto& e : events_->named("download:progress")) {
    auto v = *json::parse(e.payload);
    // Reports that name another file are passed over, so only those of the archive's own transfer
    // are counted and checked for an unknown total.
    if (v.member("file")->text() != "Taldrove_3.3.5a.zip") continue;
    ++downloadReports;
    EXPECT_EQ(v.member("total")->text(), "-1");
    EXPECT_EQ(v.member("overallPct")->text(), "0");
  }
  EXPECT_GE(downloadReports, 1);
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
}

TEST_F(ClientDownload, ServerErrorLeavesNoArchive) {
  server_.server().Get("/Taldrove_3.3.5a.zip",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server_.start();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "server returned status: 404");
  // The game folder exists even though the server refused the file, so a failed run may leave an
  // empty folder behind, but no archive in it.
  EXPECT_TRUE(fs::is_directory(game_));
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
}

TEST_F(ClientDownload, BrokenTransferKeepsNoPartialArchiveAndARetryWorks) {
  std::atomic<bool> breakOff{true};
  server_.server().Get("/Taldrove_3.3.5a.zip", [&](const httplib::Request&, httplib::Response& res) {
    if (!breakOff) {
      res.set_content(archive_, "application/zip");
      return;
    }
    // The full length is announced although only half is sent, which is how the client can tell
    // that the transfer is incomplete. A chunked response would carry no such length.
    res.set_content_provider(archive_.size(), "application/zip",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection drops half-way
                               return sink.write(archive_.data(), archive_.size() / 2);
                             });
  });
  server_.start();
  auto r = run();
  ASSERT_FALSE(r);
  // Never a cut archive under its name: it is written beside it and renamed.
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
  EXPECT_TRUE(testkit::siblingsIn(game_).empty());
  EXPECT_FALSE(fs::exists(game_ + "/Wow.exe"));

  // The second run uses the same server and the same folder, so anything harmful left by the first
  // would show up here.
  breakOff = false;
  auto again = run();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(readFile(game_ + "/Wow.exe"), "exe");
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
}

TEST_F(ClientDownload, UnreachableServer) {
  // Starting and then stopping the server yields a well-formed local URL with nobody listening
  // behind it. The run therefore fails while connecting and not on a response.
  server_.start();
  std::string url = server_.url("/Taldrove_3.3.5a.zip");
  server_.stop();
  auto r = packages::downloadAndExtractClient(ctx_, *http_, locks_, {url, ""}, tmp_.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("connect to download server: ")) << r.error().message();
}

TEST_F(ClientDownload, DigestChecked) {
  serve();
  std::string good = digest::sha256Hex(archive_).value();
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Sixty-four hex digits have the length of a real SHA-256, so the run gets as far as comparing
  // digests.
  std::string bad(64, '0');

  auto mismatch = run(bad);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "verify client archive: sha256 mismatch (got " + good + ", want " + bad + ")");
  EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
  // An empty folder is a stronger check than a missing client.zip: no part file or record of the
  // rejected download may remain either.
  EXPECT_TRUE(fs::is_empty(game_));

  // The digest is computed in lower case, so success with the upper-case form shows that the
  // comparison ignores case.
  auto match = run(upper);
  ASSERT_TRUE(match) << match.error().message();
  EXPECT_EQ(readFile(game_ + "/Wow.exe"), "exe");
}

// Wow.exe is the first entry and a later one is damaged: the failed run
// leaves no Wow.exe that a later call could take for a finished install, and
// (with no digest to vouch for it) no archive that would fail again.
TEST_F(ClientDownload, FailedExtractionIsNeverAnInstallation) {
  makeZip(tmp_ / "bad.zip", {file("WoW/Wow.exe", "exe"), ZipEntry{"WoW/Data/common.MPQ", "payload-0123456789-payload",
                                                                  false, true, std::nullopt, 0}});
  // The last digit changes from 9 to 0 and the length stays the same, so every offset in the zip
  // still holds and only the entry's checksum is wrong. The patch searches for readable text, so
  // the payload must lie uncompressed in the file.
  patchBytes(tmp_ / "bad.zip", "payload-0123456789", "payload-0123456780");
  std::string good = archive_;
  archive_ = readFile(tmp_ / "bad.zip");
  fs::remove(tmp_ / "bad.zip");
  serve();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "extract files: read WoW/Data/common.MPQ in archive: CRC error");
  EXPECT_TRUE(fs::is_empty(game_));  // no Wow.exe, no staging folder, no archive

  archive_ = good;
  auto again = run();
  ASSERT_TRUE(again) << again.error().message();
  // One request for each run: the damaged archive was dropped and not unpacked a second time.
  EXPECT_EQ(requests_, 2);
  EXPECT_EQ(readFile(game_ + "/Data/common.MPQ"), "mpq");
  EXPECT_NE(statusLines()[0], "WoW installation already detected in this folder. Skipping download.");
}

// The disk fills during extraction: nothing of it is left, the archive is
// kept, and the retry unpacks it without downloading it again, unless the
// kept archive no longer has the configured digest.
TEST_F(ClientDownload, RetryAfterAFailedExtractionReusesTheArchive) {
  // Four MiB of one repeated letter pack very small. The archive must stay under the 1 MiB file
  // limit set below while the unpacked file goes over it.
  makeZip(tmp_ / "src.zip", {file("WoW/Wow.exe", "exe"), file("WoW/Data/big.MPQ", std::string(4 << 20, 'b'))});
  archive_ = readFile(tmp_ / "src.zip");
  fs::remove(tmp_ / "src.zip");
  serve();
  const std::string digest = taldrove::digest::sha256Hex(archive_).value();
  struct Case {
    const char* name;
    std::string sha256;
    bool damageKeptArchive;
    // Counts both runs of a case, since the counter is reset only at its start: 1 means the retry
    // used the kept archive, 2 means it downloaded again.
    int requestsAfterRetry;
  } cases[] = {
      {"no digest configured", "", false, 1},
      {"digest configured", digest, false, 1},
      {"kept archive changed on disk", digest, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    requests_ = 0;
    {
      // The limit applies to the download as well as the extraction, and ends with this block so
      // that the retry can write the large file.
      FileSizeLimit limit(1 << 20);
      auto r = run(c.sha256);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with("extract files: write ")) << r.error().message();
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(game_)) left.push_back(e.path().filename().string());
    // Wow.exe would have fitted under the limit, yet it must not appear. Otherwise the retry would
    // take the folder for a finished installation and skip the rest.
    EXPECT_EQ(left, std::vector<std::string>{"client.zip"});
    // With a digest configured, a kept archive that fails it is not an error: the run fetches a
    // new one, which makes the second request.
    if (c.damageKeptArchive) writeFile(game_ + "/client.zip", "not the archive any more");
    auto again = run(c.sha256);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(requests_, c.requestsAfterRetry);
    EXPECT_EQ(readFile(game_ + "/Data/big.MPQ"), std::string(4 << 20, 'b'));
    EXPECT_FALSE(fs::exists(game_ + "/client.zip"));
  }
}

TEST_F(ClientDownload, RefusesAnArchiveThatDoesNotFitTheDisk) {
  struct statvfs st = {};
  ASSERT_EQ(::statvfs(tmp_.path().c_str(), &st), 0);
  // Blocks available to unprivileged users, widened to 64 bits before multiplying so that large
  // disks do not overflow.
  const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
  // Entries that declare almost 4 GiB each, enough of them to exceed the disk.
  const uint32_t declared = 0xFFFFFFF0u;
  std::vector<ZipEntry> entries = {file("WoW/Wow.exe", "exe")};
  // The division rounds down, so adding two puts the declared total more than one whole entry
  // above the free space. With 100 GiB free it gives 25 + 2 = 27 entries, about 108 GiB, and small
  // changes on the disk during the test do not matter.
  size_t n = free / declared + 2;
  for (size_t i = 0; i < n; ++i) entries.push_back(file("WoW/Data/part" + std::to_string(i) + ".MPQ", "x"));
  makeZip(tmp_ / "huge.zip", entries);
  for (size_t i = 0; i < n; ++i)
    setDeclaredSize(tmp_ / "huge.zip", "WoW/Data/part" + std::to_string(i) + ".MPQ", declared);
  archive_ = readFile(tmp_ / "huge.zip");
  fs::remove(tmp_ / "huge.zip");
  serve();
  auto r = run();
  ASSERT_FALSE(r);
  const std::string& msg = r.error().message();
  EXPECT_TRUE(msg.starts_with("not enough free disk space in " + game_ + ": the game needs ")) << msg;
  EXPECT_TRUE(msg.ends_with(" GB free")) << msg;
  EXPECT_EQ(kindOf(r.error()), ErrorKind::diskFull) << msg;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(game_)) left.push_back(e.path().filename().string());
  // The archive itself is intact, so it is kept, and nothing has been unpacked beside it.
  EXPECT_EQ(left, std::vector<std::string>{"client.zip"});
}

// The operation table runs the download under the running-transfers
// registry; this drives the same path with the archive served slowly.
TEST_F(ClientDownload, CancelStopsTheDownloadWithinTwoSeconds) {
  // Up to four pieces, each after a pause of one second, make the full transfer last about four
  // seconds. Ending within two therefore shows that the cancel cut it short.
  serve(std::chrono::milliseconds(1000));
  app::RunningTransfers transfers;
  transfers.cancel("client");  // nothing running: nothing happens
  auto running = std::async(std::launch::async, [&] {
    return app::runCancellable<std::string>(
        transfers, "client", "client download", ctx_.withCancel(), [&](const Context& c) {
          // The download must use the context handed to the callback, because that is the one the
          // registry cancels; the fixture's own context would never hear of it.
          return packages::downloadAndExtractClient(c, *http_, locks_, {server_.url("/Taldrove_3.3.5a.zip"), ""},
                                                    tmp_.path());
        });
  });
  // Cancelling before the transfer is registered would do nothing, as in the call above, so the
  // test waits until the download has announced itself.
  ASSERT_TRUE(waitFor([&] { return !events_->named("download:start").empty(); }));
  auto asked = std::chrono::steady_clock::now();
  transfers.cancel("client");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  auto r = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "client download cancelled");
  EXPECT_FALSE(fs::exists(game_ + "/Wow.exe"));
}

// A cancelled download keeps its part file and record; the next one asks
// only for the bytes missing (Range + If-Range), and its digest, which covers
// the kept bytes too, is checked as for a fresh download. When the server's
// file changed meanwhile (another ETag), the next one starts over.
TEST(ClientDownloadResume, ContinuesAfterCancelUnlessTheFileChanged) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the ETag changed" : "same file");
    TempDir tmp;
    makeZip(tmp / "src.zip", {file("WoW/Wow.exe", "exe"), file("WoW/Data/big.MPQ", patterned(1 << 20, 7))});
    Site site;
    site.body = readFile(tmp / "src.zip");
    site.etag = "\"v1\"";
    site.block = 16 * 1024;
    // Pauses leave time for the cancel to land while bytes are still owed. They are lifted for the
    // second download.
    site.pause = std::chrono::milliseconds(5);
    FaultServer server([&](const RawRequest& r, RawConn& c) { site.handle(r, c); });
    const int64_t size = static_cast<int64_t>(site.body.size());
    const std::string game = tmp / "Taldrove";
    const std::string archivePath = game + "/client.zip";
    auto http = *net::Client::create();
    PathLocks locks;
    // Only the ETag changes between the two downloads, not the body, so one digest is right for
    // both cases.
    const packages::ClientSource source{server.url("/Taldrove_3.3.5a.zip"), digest::sha256Hex(site.body).value()};

    Context first = Context().withCancel();
    auto running = std::async(std::launch::async, [&] {
      return packages::downloadAndExtractClient(first, *http, locks, source, tmp.path());
    });
    ASSERT_TRUE(waitFor([&] { return site.sent.load() >= size / 2; }));
    first.cancel();
    auto stopped = running.get();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(kErrCanceled)) << stopped.error().message();
    EXPECT_FALSE(fs::exists(archivePath));
    ASSERT_TRUE(fs::exists(downloader::recordPath(archivePath)));
    // Taken from the disk and not from the server's count, since bytes already sent may not have
    // been written when the cancel arrived. The Range header has to match this number.
    const auto kept = static_cast<int64_t>(fs::file_size(downloader::partPath(archivePath)));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, size);

    // The first connection must be finished before the site's fields are changed. Its handler
    // reads them on another thread and could still add to the count reset below.
    ASSERT_TRUE(waitFor([&] { return server.inFlight() == 0; }));
    if (changed) site.etag = "\"v2\"";
    site.pause = {};
    site.sent = 0;
    const size_t before = server.log().size();
    auto again = packages::downloadAndExtractClient(Context(), *http, locks, source, tmp.path());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(readFile(game + "/Data/big.MPQ"), patterned(1 << 20, 7));
    auto log = server.log();
    // A single request covers both cases: when If-Range no longer matches, the server answers that
    // same request with the whole file.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().header("range"), "bytes=" + std::to_string(kept) + "-");
    // The tag comes from the record of the first download, so it is still v1 even when the server
    // has moved on to v2.
    EXPECT_EQ(log.back().header("if-range"), "\"v1\"");
    // If 600,000 of 1,000,000 bytes were kept, an unchanged file costs 400,000 more and a changed
    // one the full 1,000,000.
    EXPECT_EQ(site.sent.load(), changed ? size : size - kept);
    // Nothing of the transfer is left once the client is in place.
    EXPECT_FALSE(fs::exists(archivePath));
    EXPECT_FALSE(fs::exists(downloader::partPath(archivePath)));
    EXPECT_FALSE(fs::exists(downloader::recordPath(archivePath)));
  }
}
