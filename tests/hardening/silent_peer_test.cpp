// A peer that goes silent in the middle of a body: every kind of transfer
// the launcher makes ends on its own, within the stall limit, with an error
// that says it stalled. The limits are shortened here; the launcher's own
// are 15 s to connect and 30 s without a byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/context/path_locks.h"
#include "core/downloader/downloader.h"
#include "core/manifest/fetch.h"
#include "core/packages/addons.h"
#include "core/packages/client_download.h"
#include "core/realmweb/news.h"
#include "core/realmweb/registration.h"
#include "support/site.h"
#include "support/temp_dir.h"

namespace taldrove {
namespace {

using namespace std::chrono_literals;
using testkit::RawConn;
using testkit::RawRequest;

// Far below both the server's 10 s hold and the 5 s bound checked later, so a transfer that ends
// in time was ended by the client.
constexpr auto kStall = 300ms;

// One way the launcher fetches something. Every case gets the client with the shortened limits,
// the server's URL and a scratch folder, and returns Result<void> so that one loop can judge them
// all.
struct Kind {
  const char* name;
  // The server builds its headers from this number, so a case that passes a file size of its own
  // must pass the same one.
  int64_t size;  // what the server announces
  std::function<Result<void>(net::Client&, const std::string& url, const std::string& dir)> run;
};

// Drops the value and moves the error on untouched, so functions with different result types fit
// Kind::run and the caller can still test the error with is().
Result<void> ignoreValue(auto r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

// Each kind gets a fresh server that sends correct headers and four bytes, then holds the
// connection open. The contexts are given no timeout, so the client's own limits have to end the
// transfer.
TEST(SilentPeer, EveryTransferKindEndsAsStalledWithinTheLimit) {
  const Kind kinds[] = {
      {"manifest", 1000,
       [](net::Client& c, const std::string& url, const std::string&) {
         return ignoreValue(manifest::fetchWithEtag(Context(), c, url, "", "", ""));
       }},
      {"patch file, one stream", 1000,
       [](net::Client& c, const std::string& url, const std::string& dir) {
         // The downloader wants shared ownership, but the client belongs to the loop below. The
         // empty deleter keeps this pointer from freeing it a second time; the client outlives the
         // downloader, which is local to this lambda.
         auto http = std::shared_ptr<net::Client>(&c, [](net::Client*) {});
         downloader::Downloader dl(http);
         // The digest is made up. No reply delivers more than four bytes, so there is never a
         // whole file that could match it.
         return dl.downloadFile(Context(), dir, {"Data/patch-4.MPQ", url, 1000, std::string(64, 'a'), true, ""}, 1, 1);
       }},
      {"patch file, ranges", 3 * downloader::kMinChunk,
       [](net::Client& c, const std::string& url, const std::string& dir) {
         auto http = std::shared_ptr<net::Client>(&c, [](net::Client*) {});
         downloader::Downloader dl(http);
         // Three times kMinChunk instead of 1000 bytes is what sets this case apart from the one
         // above; the server answers range requests with 206 for it.
         return dl.downloadFile(Context(), dir,
                                {"Data/patch-5.MPQ", url, 3 * downloader::kMinChunk, std::string(64, 'a'), true, ""}, 1,
                                1);
       }},
      {"client archive", 1000,
       [](net::Client& c, const std::string& url, const std::string& dir) {
         PathLocks locks;
         return ignoreValue(packages::downloadAndExtractClient(Context(), c, locks, {url, ""}, dir));
       }},
      {"add-on archive", 1000,
       [](net::Client& c, const std::string& url, const std::string& dir) {
         PathLocks locks;
         return packages::downloadAndExtractAddon(Context(), c, locks, dir, url, "Questie");
       }},
      {"news feed", 1000,
       [](net::Client& c, const std::string& url, const std::string&) {
         return ignoreValue(realmweb::fetch(c, Context(), url));
       }},
  };
  for (const auto& k : kinds) {
    // Declared before the server because its handler reads the flag by reference: the server is
    // destroyed first, the flag after it.
    std::atomic<bool> released{false};
    testkit::FaultServer srv([&](const RawRequest& r, RawConn& conn) {
      if (r.method == "HEAD") {
        conn.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(k.size), "Accept-Ranges: bytes"}));
        return;
      }
      // Both ends of a range are inclusive, hence the + 1: first 0 and last 99 announce 100 bytes.
      if (r.hasRange) {
        conn.send(testkit::replyHead(206, {"Content-Length: " + std::to_string(r.last - r.first + 1),
                                           "Content-Range: bytes " + std::to_string(r.first) + "-" +
                                               std::to_string(r.last) + "/" + std::to_string(k.size)}));
      } else {
        conn.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(k.size)}));
      }
      // The body has begun when the silence starts, so connecting is over and the wait for further
      // bytes is what gets tested.
      conn.send("abcd");
      // A fallback for a client that never gives up. It is longer than the 5 s bound below, so a
      // transfer ended only by this close still fails the test.
      auto end = std::chrono::steady_clock::now() + 10s;
      while (!released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      conn.close();
    });
    testkit::TempDir dir;
    net::ClientOptions o;
    o.connectTimeout = 1s;
    o.stallTimeout = kStall;
    auto client = *net::Client::create(o);

    auto start = std::chrono::steady_clock::now();
    auto r = k.run(*client, srv.url("/file"), dir.path());
    auto took = std::chrono::steady_clock::now() - start;
    // Set before the assertions, since ASSERT_FALSE leaves the test at once and the handler would
    // otherwise sit out its 10 s.
    released = true;
    ASSERT_FALSE(r) << k.name;
    EXPECT_NE(r.error().message().find("stalled"), std::string::npos) << k.name << ": " << r.error().message();
    // The callers may add their own words to the message, but the cause must stay recognisable to
    // code as well.
    EXPECT_TRUE(r.error().is(net::kErrStalled)) << k.name;
    // The limit plus the poll slice, with room for a loaded machine.
    EXPECT_LT(took, 5s) << k.name;
  }
}

// A registration reply is judged by what arrived, so the case that matters
// is a service that takes the request and never answers.
TEST(SilentPeer, RegistrationWithoutAnswerEndsAsStalled) {
  std::atomic<bool> released{false};
  testkit::FaultServer srv([&](const RawRequest&, RawConn& conn) {
    // Not even a status line is sent before the wait.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    conn.close();
  });
  net::ClientOptions o;
  o.stallTimeout = kStall;
  auto client = *net::Client::create(o);
  auto r = realmweb::registerAccount(*client, Context(), srv.url(""), "arthas", "a@b.example", "pw");
  released = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("could not connect to registration server: ")) << r.error().message();
  // The prefix checked above is the registration's own wording; the stall must still be found
  // beneath it.
  EXPECT_TRUE(r.error().is(net::kErrStalled)) << r.error().message();
}

}  // namespace
}  // namespace taldrove
