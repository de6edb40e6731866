// Servers that misbehave on purpose. Each transfer ends with a clear error
// within its deadline, writes nothing outside the profile, leaves no bad file
// at the destination and holds a bounded amount in memory and on disk.
// The client asks for no compression (no Accept-Encoding), so a compressed
// bomb is never unpacked and needs no case here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/manifest/fetch.h"
#include "support/manifest_fixture.h"
#include "support/site.h"
#include "support/temp_dir.h"

namespace taldrove {
namespace {

namespace fs = std::filesystem;
using testkit::RawConn;
using testkit::RawRequest;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1024 * 1024;

// Sends `total` bytes of filler in 64 KiB blocks, stopping when the peer goes.
void sendFiller(RawConn& c, int64_t total) {
  std::string block(64 * 1024, 'z');
  for (int64_t sent = 0; sent < total; sent += int64_t(block.size()))
    if (!c.send(block)) return;
}

// Goes on at a trickle until the peer goes away (or the server stops).
void stall(RawConn& c) {
  while (c.send("z")) std::this_thread::sleep_for(100ms);
}

struct Case {
  const char* name;
  int64_t size;  // of the manifest's file
  // Replies to a GET (HEAD is answered honestly by the rig).
  std::function<void(const RawRequest&, RawConn&, const std::string& body)> get;
  const char* error;  // text the error message must hold
};

TEST(HostileServer, DownloadsEndWithAClearError) {
  const Case cases[] = {
      {"a body without a length that goes on past the manifest's size", 1000,
       [](const RawRequest&, RawConn& c, const std::string& body) {
         c.send(testkit::replyHead(200, {"Connection: close"}));
         c.send(body);
         sendFiller(c, 3000);
         c.close();
       },
       "more than the 1000 bytes"},
      {"an endless body (it stops after 64 MiB and then stalls)", 1000,
       [](const RawRequest&, RawConn& c, const std::string&) {
         c.send(testkit::replyHead(200, {"Connection: close"}));
         sendFiller(c, 64 * kMiB);
         stall(c);
         c.close();
       },
       "more than the 1000 bytes"},
      {"one byte per second", 1000,
       [](const RawRequest&, RawConn& c, const std::string& body) {
         c.send(testkit::replyHead(200, {"Content-Length: 1000"}));
         for (char ch : body) {
           if (!c.send(std::string(1, ch))) break;
           std::this_thread::sleep_for(1s);
         }
         c.close();
       },
       "context deadline exceeded"},
      {"a redirect loop", 1000,
       [](const RawRequest& r, RawConn& c, const std::string&) {
         c.send(testkit::replyHead(302, {"Location: " + r.target, "Content-Length: 0"}));
       },
       "redirect"},
      {"ranges answered with another range's bytes", 5 * kMiB,
       [](const RawRequest& r, RawConn& c, const std::string& body) {
         int64_t n = r.last - r.first + 1;
         c.send(testkit::replyHead(
             206, {"Content-Length: " + std::to_string(n),
                   "Content-Range: bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(body.size())}));
         c.send(std::string_view(body).substr(0, size_t(n)));
       },
       "the server answered with Content-Range: bytes 0-"},
      {"a range whose body never ends", 5 * kMiB,
       [](const RawRequest& r, RawConn& c, const std::string& body) {
         c.send(testkit::replyHead(206, {"Content-Range: bytes " + std::to_string(r.first) + "-" +
                                             std::to_string(r.last) + "/" + std::to_string(body.size()),
                                         "Connection: close"}));
         sendFiller(c, 64 * kMiB);
         stall(c);
         c.close();
       },
       "more than"},
  };
  auto dl = downloader::Downloader::create().value();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string body = testkit::patterned(size_t(tc.size), 3);
    testkit::FaultServer server([&](const RawRequest& r, RawConn& c) {
      if (r.method == "HEAD") {
        // The redirect loop starts at the HEAD already.
        if (std::string(tc.name) == "a redirect loop") return tc.get(r, c, body);
        c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(body.size()), "Accept-Ranges: bytes"}));
        return;
      }
      tc.get(r, c, body);
    });
    testkit::TempDir dir;
    std::string root = dir / "profile";
    fs::create_directories(root + "/Data");
    testkit::writeFile(root + "/Data/patch-4.MPQ", "the old file");
    manifest::File f{"Data/patch-4.MPQ", server.url("/f"), tc.size, testkit::sha256Hex(body), true, ""};
    auto r = dl->downloadFile(Context().withTimeout(3s), root, f, 1, 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(tc.error), std::string::npos) << r.error().message();
    // No bad file in place, no sibling left, and nothing beside the profile.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename(), "profile");
    }
    for (const auto& e : fs::directory_iterator(root + "/Data")) {
      EXPECT_EQ(e.path().filename(), "patch-4.MPQ");
      // The bytes kept on disk stay near the file's own size.
      EXPECT_LE(int64_t(fs::file_size(e.path())), 2 * tc.size + 4 * 64 * 1024) << e.path();
    }
    if (fs::exists(root + "/Data/patch-4.MPQ")) {
      EXPECT_EQ(testkit::readFile(root + "/Data/patch-4.MPQ"), "the old file");
    }
  }
}

// Bytes after the declared length are not the file's: the file gets exactly
// the declared bytes. The connection they spoil may be taken again by the
// next request when the extra bytes came late; that request then fails with
// an error (curl reads them as a reply without a status line) and writes no
// file, which is all a sync needs: it stops and the player tries again.
TEST(HostileServer, BodyLongerThanDeclared) {
  std::string body = testkit::patterned(1000, 5);
  testkit::FaultServer server([&](const RawRequest& r, RawConn& c) {
    c.send(testkit::replyHead(200, {"Content-Length: 1000"}));
    if (r.method == "GET") c.send(body + std::string(3000, 'z'));
  });
  testkit::TempDir dir;
  auto dl = downloader::Downloader::create().value();
  std::string root = dir / "profile";
  manifest::File f{"Data/a.MPQ", server.url("/f"), 1000, testkit::sha256Hex(body), true, ""};
  auto r = dl->downloadFile(Context().withTimeout(5s), root, f, 1, 1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testkit::readFile(root + "/Data/a.MPQ"), body);

  f.path = "Data/b.MPQ";
  r = dl->downloadFile(Context().withTimeout(5s), root, f, 1, 1);
  if (r) {
    EXPECT_EQ(testkit::readFile(root + "/Data/b.MPQ"), body);
  } else {
    EXPECT_FALSE(fs::exists(root + "/Data/b.MPQ")) << r.error().message();
  }
}

TEST(HostileServer, ManifestFetchesEndWithAClearError) {
  const Case cases[] = {
      {"an endless body", 0,
       [](const RawRequest&, RawConn& c, const std::string&) {
         c.send(testkit::replyHead(200, {"Connection: close"}));
         sendFiller(c, 64 * kMiB);
         stall(c);
         c.close();
       },
       "parse manifest"},
      {"one byte per second", 0,
       [](const RawRequest&, RawConn& c, const std::string& body) {
         c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(body.size())}));
         for (char ch : body) {
           if (!c.send(std::string(1, ch))) break;
           std::this_thread::sleep_for(1s);
         }
         c.close();
       },
       "context deadline exceeded"},
      {"a redirect loop", 0,
       [](const RawRequest& r, RawConn& c, const std::string&) {
         c.send(testkit::replyHead(302, {"Location: " + r.target, "Content-Length: 0"}));
       },
       "redirect"},
  };
  auto client = net::Client::create().value();
  std::string doc = manifest::testing::signedDocument(manifest::testing::fixtureManifest());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testkit::FaultServer server([&](const RawRequest& r, RawConn& c) { tc.get(r, c, doc); });
    auto r = manifest::fetchWithEtag(Context().withTimeout(3s), *client, server.url("/manifest.json"),
                                     manifest::testing::fixturePubHex(), "", "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(tc.error), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace taldrove
