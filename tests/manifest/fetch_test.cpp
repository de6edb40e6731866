/*
 * Checks fetchWithEtag end to end: a manifest is requested over HTTP, decoded, parsed, verified
 * against a key and compared with what the caller saw before. The fixture's server answers from
 * plain members that tests change between fetches, so one route can play a first download, a 304
 * or a changed document. Further routes are added before the server starts. The prefix of an error
 * tells which step failed: building the request, fetching, reading, parsing or verifying. The last
 * test repeats the entity-tag exchange against nginx, which makes its own tags.
 */
#include "core/manifest/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/gzip.h"
#include "support/http_server.h"
#include "support/manifest_fixture.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace taldrove::manifest {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using testkit::HttpServer;

// Success becomes "ok", so one EXPECT_EQ on the text catches both an unexpected success and a
// wrong error.
std::string err(const Result<FetchResult>& r) { return r ? "ok" : r.error().message(); }

// gtest builds a new fixture for each test, so each begins with a signed document, no tag, no
// encoding and no recorded requests. Tests start the server themselves, once their routes are in
// place.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = *net::Client::create();
    doc_ = signedDocument(fixtureManifest());
    // The handler reads the members when a request comes in, not when it is registered, so a later
    // change to doc_ or etag_ shows in the next reply. It runs on a server thread: change them
    // only while no fetch is running.
    srv_.server().Get("/manifest.json", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(m_);
        inm_.push_back(req.has_header("If-None-Match") ? req.get_header_value("If-None-Match") : "<none>");
      }
      // Set ahead of the 304 branch, since a 304 may carry a tag too.
      if (!etag_.empty()) res.set_header("ETag", etag_);
      if (notModified_) {
        res.status = 304;
        return;
      }
      if (!encoding_.empty()) res.set_header("Content-Encoding", encoding_);
      res.set_content(doc_, "application/json");
    });
  }
  Result<FetchResult> fetch(std::string_view path, std::string_view prevEtag = "", std::string_view prevHash = "",
                            std::string_view key = fixturePubHex(), const Context& ctx = Context()) {
    return fetchWithEtag(ctx, *client_, srv_.url(std::string(path)), key, prevEtag, prevHash);
  }

  std::string doc_;
  std::string encoding_;  // sent as Content-Encoding with doc_ as it is
  std::string etag_;
  bool notModified_ = false;
  std::mutex m_;
  std::vector<std::string> inm_;
  HttpServer srv_;  // stops before the members its handlers use go away
  // Goes first: its idle kept-alive connections would hold the server's stop
  // for the server's keep-alive timeout.
  std::shared_ptr<net::Client> client_;
};

TEST_F(Fetch, FirstThenNotModified) {
  etag_ = "\"v1\"";
  srv_.start();
  auto first = fetch("/manifest.json");
  ASSERT_TRUE(first) << err(first);
  ASSERT_TRUE(first->manifest.has_value());
  EXPECT_EQ(first->manifest->files.size(), 2u);
  EXPECT_EQ(first->etag, "\"v1\"");
  EXPECT_EQ(first->contentHash, *contentHash(fixtureManifest()));
  EXPECT_TRUE(first->changed);

  notModified_ = true;
  // The server does not compare tags: notModified_ alone decides. That lets the 304 name "v2" in
  // answer to "v1", and the reply's tag must win over the one sent.
  etag_ = "\"v2\"";
  auto again = fetch("/manifest.json", first->etag, first->contentHash);
  ASSERT_TRUE(again) << err(again);
  EXPECT_FALSE(again->manifest.has_value());
  EXPECT_EQ(again->etag, "\"v2\"");
  // No document came, so there is nothing to hash; the hash passed in is not handed back.
  EXPECT_EQ(again->contentHash, "");
  EXPECT_FALSE(again->changed);

  etag_.clear();
  auto bare = fetch("/manifest.json", "\"v1\"", first->contentHash);
  ASSERT_TRUE(bare) << err(bare);
  EXPECT_EQ(bare->etag, "\"v1\"");  // kept when the reply names none
  EXPECT_EQ(bare->contentHash, "");

  // The third entry is the "v1" given to that call, not the "v2" of the reply before it: the tag
  // sent is the caller's argument, not one remembered from an earlier reply.
  EXPECT_EQ(inm_, (std::vector<std::string>{"<none>", "\"v1\"", "\"v1\""}));
}

// Nothing in a 304 is signed: taken as "unchanged" only when it answers the
// condition that was sent, else anyone on the way could freeze updates.
TEST_F(Fetch, A304ToARequestWithoutConditionIsAnError) {
  etag_ = "\"v1\"";
  notModified_ = true;
  srv_.start();
  // A known content hash is not a condition: without a tag no If-None-Match goes out, so this 304
  // answers nothing that was asked.
  EXPECT_EQ(err(fetch("/manifest.json", "", "some-hash")), "unexpected 304 from manifest server");
  EXPECT_EQ(err(fetch("/manifest.json")), "unexpected 304 from manifest server");
  auto asked = fetch("/manifest.json", "\"v0\"", "some-hash");
  ASSERT_TRUE(asked) << err(asked);
  EXPECT_FALSE(asked->manifest.has_value());
  EXPECT_EQ(inm_, (std::vector<std::string>{"<none>", "<none>", "\"v0\""}));
}

TEST_F(Fetch, SameContentInAnotherLayoutIsUnchanged) {
  srv_.start();
  auto first = fetch("/manifest.json");
  ASSERT_TRUE(first) << err(first);
  EXPECT_EQ(first->etag, "");
  // The same manifest, signed again in another layout. No ETag is served, so the document comes
  // whole and the content hash has to show that it is unchanged.
  doc_ = signedDocument(fixtureManifest(), true);
  auto second = fetch("/manifest.json", "", first->contentHash);
  ASSERT_TRUE(second) << err(second);
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(second->contentHash, first->contentHash);

  doc_ = signedDocument(fixtureManifest("other.example"));
  auto third = fetch("/manifest.json", "", first->contentHash);
  ASSERT_TRUE(third) << err(third);
  EXPECT_TRUE(third->changed);
}

// A manifest kept gzipped on object storage (or behind gzip_static always)
// is served compressed whatever the request said; the signature is over the
// decoded document.
TEST_F(Fetch, AGzippedManifestIsReadDecoded) {
  const std::string plain = doc_;
  doc_ = testkit::gzip(plain);
  encoding_ = "gzip";
  srv_.start();
  auto r = fetch("/manifest.json");
  ASSERT_TRUE(r) << err(r);
  ASSERT_TRUE(r->manifest.has_value());
  EXPECT_EQ(r->contentHash, *contentHash(fixtureManifest()));
}

TEST_F(Fetch, StatusesOtherThan200And304Fail) {
  for (int status : {404, 204, 500, 206, 301}) {
    srv_.server().Get("/s" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // A 204 has no body by definition. The 301 carries no Location, so there is nothing to
      // follow and its status is reported like the others.
      if (status != 204) res.set_content("{}", "application/json");
    });
  }
  srv_.start();
  for (int status : {404, 204, 500, 206, 301})
    EXPECT_EQ(err(fetch("/s" + std::to_string(status))), "manifest http " + std::to_string(status));
}

TEST_F(Fetch, FourMebibytesAndNoMore) {
  std::string exact = doc_;
  // Spaces just before the last character keep the JSON valid and the content hash the same, while
  // bringing the body to exactly the limit of 4 * 1024 * 1024 = 4194304 bytes.
  exact.insert(exact.size() - 1, std::string(kMaxManifestBytes - doc_.size(), ' '));
  ASSERT_EQ(exact.size(), 4194304u);
  std::string over = exact;
  over.insert(over.size() - 1, " ");
  srv_.server().Get(
      "/exact", [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact, "application/json"); });
  srv_.server().Get(
      "/over", [&](const httplib::Request&, httplib::Response& res) { res.set_content(over, "application/json"); });
  srv_.start();
  auto a = fetch("/exact");
  ASSERT_TRUE(a) << err(a);
  EXPECT_EQ(a->contentHash, *contentHash(fixtureManifest()));
  // At 4194305 bytes the document is refused, and the refusal shows as a parse error, not a read
  // error.
  auto b = fetch("/over");
  ASSERT_FALSE(b);
  EXPECT_EQ(err(b).rfind("parse manifest: ", 0), 0u) << err(b);
}

TEST_F(Fetch, FollowsRedirects) {
  srv_.server().Get("/old",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/manifest.json"); });
  srv_.start();
  auto r = fetch("/old");
  ASSERT_TRUE(r) << err(r);
  EXPECT_TRUE(r->manifest.has_value());
}

TEST_F(Fetch, SignatureRules) {
  srv_.server().Get("/unsigned", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"manifest":{"server_id":"r1","files":[]}})", "application/json");
  });
  srv_.server().Get("/forged", [](const httplib::Request&, httplib::Response& res) {
    std::string d = signedDocument(fixtureManifest());
    // Both host names have 13 characters, so the document stays well-formed and of the same
    // length; what is left to fail is the signature over the changed content.
    d.replace(d.find("logon.example"), 13, "evil..example");
    res.set_content(d, "application/json");
  });
  srv_.start();
  // With no key configured the envelope's signature is not looked at.
  auto open = fetch("/unsigned", "", "", "");
  ASSERT_TRUE(open) << err(open);
  EXPECT_TRUE(open->manifest->files.empty());
  // A document that was never signed is named as such, not as a key mismatch.
  EXPECT_EQ(err(fetch("/unsigned")),
            R"(verify manifest: not a signed manifest envelope (no "signature" and no "pubkey"))");
  EXPECT_EQ(err(fetch("/forged")), "verify manifest: signature invalid");
}

TEST_F(Fetch, BadDocumentsAndAddresses) {
  srv_.server().Get("/junk",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
  srv_.start();
  EXPECT_EQ(err(fetch("/junk")).rfind("parse manifest: ", 0), 0u);
  // An ftp address and an empty one fail while the request is built, which keeps them apart from a
  // server that does not answer.
  auto bad = fetchWithEtag(Context(), *client_, "ftp://x/manifest.json", "", "", "");
  EXPECT_EQ(err(bad).rfind("build request: ", 0), 0u) << err(bad);
  EXPECT_EQ(err(fetchWithEtag(Context(), *client_, "", "", "", "")).rfind("build request: ", 0), 0u);
  // Taken while the server runs and used after it has stopped, so the address is well-formed and
  // the failure comes from connecting.
  std::string closed = srv_.url("/manifest.json");
  client_ = *net::Client::create();  // lets go of its kept-alive connection, so the stop is quick
  srv_.stop();
  auto refused = fetchWithEtag(Context(), *client_, closed, "", "", "");
  EXPECT_EQ(err(refused).rfind("fetch manifest: ", 0), 0u) << err(refused);
}

TEST_F(Fetch, StallsEndAtTheDeadline) {
  std::atomic<bool> release{false};
  auto hold = [&] {
    // Holds a handler until the test releases it, for about 1000 * 10 ms = 10 s at most: well past
    // both deadlines below, yet not for good if the release never comes.
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
  };
  srv_.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    hold();
    res.set_content(doc_, "application/json");
  });
  srv_.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
      // The first call, at offset 0, sends ten bytes; the next comes with offset 10, waits and
      // gives up. Headers and part of the body have then arrived, which moves the error from
      // "fetch manifest" to "read manifest".
      if (offset == 0) return sink.write(doc_.data(), 10);
      hold();
      return false;
    });
  });
  srv_.start();
  // The caller's deadline stands in for the 15 s of a real check.
  auto a = fetch("/silent", "", "", fixturePubHex(), Context().withTimeout(300ms));
  EXPECT_EQ(err(a).rfind("fetch manifest: ", 0), 0u) << err(a);
  EXPECT_TRUE(!a && a.error().is(kErrDeadlineExceeded));
  // Long enough for the first bytes to arrive on a slow (sanitized, loaded) run.
  auto b = fetch("/trickle", "", "", fixturePubHex(), Context().withTimeout(1500ms));
  EXPECT_EQ(err(b).rfind("read manifest: ", 0), 0u) << err(b);
  EXPECT_TRUE(!b && b.error().is(kErrDeadlineExceeded));

  // A context cancelled beforehand fails as cancelled, not as past its deadline, so a caller can
  // tell the two apart.
  auto cancelled = Context().withCancel();
  cancelled.cancel();
  auto c = fetch("/manifest.json", "", "", fixturePubHex(), cancelled);
  EXPECT_TRUE(!c && c.error().is(kErrCanceled));
  // Must come before the stop: held handlers then return at their next 10 ms look instead of
  // sitting out their ten seconds.
  release = true;
  srv_.stop();  // the handlers use locals of this test
}

TEST(FetchNginx, EntityTagRoundTrip) {
  if (!testkit::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
  testkit::TempDir dir;
  testkit::writeFile(dir / "www/realm/manifest.json", signedDocument(fixtureManifest()));
  testkit::Nginx nginx(dir / "www");
  nginx.start();
  auto client = *net::Client::create();
  std::string url = nginx.url("/realm/manifest.json");

  auto first = fetchWithEtag(Context(), *client, url, fixturePubHex(), "", "");
  ASSERT_TRUE(first) << err(first);
  ASSERT_FALSE(first->etag.empty());
  // The tag keeps its quotes, as the header spells it, so it can go back unaltered in
  // If-None-Match.
  EXPECT_EQ(first->etag.front(), '"');
  EXPECT_TRUE(first->changed);

  auto second = fetchWithEtag(Context(), *client, url, fixturePubHex(), first->etag, first->contentHash);
  ASSERT_TRUE(second) << err(second);
  EXPECT_FALSE(second->manifest.has_value());
  EXPECT_EQ(second->etag, first->etag);
  // The log shows that nginx itself answered 304; the missing manifest in the result would not
  // prove that alone.
  EXPECT_NE(nginx.accessLog().find("GET /realm/manifest.json HTTP/1.1 304"), std::string::npos) << nginx.accessLog();

  // A republished file (another size, so another tag within the same second) is fetched whole.
  testkit::writeFile(dir / "www/realm/manifest.json", signedDocument(fixtureManifest("new.example"), true));
  // The old tag is sent although the file has changed, so the condition no longer holds and a full
  // document with a new tag comes back.
  auto third = fetchWithEtag(Context(), *client, url, fixturePubHex(), first->etag, first->contentHash);
  ASSERT_TRUE(third) << err(third);
  ASSERT_TRUE(third->manifest.has_value());
  EXPECT_NE(third->etag, first->etag);
  EXPECT_TRUE(third->changed);
}

}  // namespace
}  // namespace taldrove::manifest
