/*
 * Checks how realm news is fetched over HTTP, which addresses are tried, and how each kind of
 * failure is worded. Local Website servers give prepared replies and note the paths requested;
 * realmweb::fetchNews picks addresses from a realm and a website, while realmweb::fetch is given a
 * single address. The error prefix tells the stage that failed: building the request, fetching,
 * reading the body or parsing it, with a form of its own for an HTTP status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json/write.h"
#include "core/realmweb/news.h"
#include "core/realmweb/website.h"
#include "support/http_server.h"
#include "support/tcp_listener.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

// The second item has its keys in other cases, lacks url and category, and has angle brackets in
// its body, so one feed covers key matching, absent fields and escaping.
const char* kFeed =
    R"([{"title":"Patch 2","date":"2026-12-01","body":"New raid","url":"https://w.example/n/2","category":"Patch"},)"
    R"({"TITLE":"Welcome","Date":"2026-11-30","body":"Hello <all>"}])";

// A website that records every path asked for.
class Website {
 public:
  Website() { srv.start(); }
  // Paths are noted by the route handlers, so a path without a route gets httplib's 404 and does
  // not show in hits(). req.path leaves out the query: /news/api?lang=en is noted as /news/api.
  void serve(const std::string& path, int status, const std::string& body) {
    srv.server().Get(path, [this, status, body](const httplib::Request& req, httplib::Response& res) {
      record(req.path);
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // Answers the n-th request with the n-th status, and later ones with the
  // last; the feed with a 200, nothing with the others.
  void serve(const std::string& path, const std::vector<int>& statuses) {
    // httplib keeps the handler in a std::function, which must be copyable. An atomic is not, so
    // the counter is shared by pointer.
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    srv.server().Get(path, [this, statuses, calls](const httplib::Request& req, httplib::Response& res) {
      record(req.path);
      // With {500, 502} the first request takes index 0 and gets 500, the second gets 502, and a
      // third is held at index 1 and gets 502 again. The list must not be empty, or size() - 1
      // wraps around.
      res.status = statuses[std::min(calls->fetch_add(1), statuses.size() - 1)];
      if (res.status == 200) res.set_content(kFeed, "application/json");
    });
  }
  // Returns a copy made under the lock, because handlers add paths from the server's own threads.
  std::vector<std::string> hits() {
    std::lock_guard lock(m_);
    return paths_;
  }
  void record(const std::string& path) {
    std::lock_guard lock(m_);
    paths_.push_back(path);
  }
  std::string base() const { return srv.url(); }

  // Public so that a test can add a handler of its own, as /cut does; such a handler records
  // nothing unless it calls record().
  HttpServer srv;

 private:
  std::mutex m_;
  std::vector<std::string> paths_;
};

config::Server realm(std::string feed = "") {
  config::Server s;
  s.id = "taldrove";
  s.newsFeedUrl = std::move(feed);
  return s;
}

// The client goes before the websites, so its kept-alive connections do
// not hold their servers open at the end of a test.
class News : public ::testing::Test {
 protected:
  Website site_, feeds_;
  std::shared_ptr<net::Client> http_ = *net::Client::create();
  net::Client& client() { return *http_; }
};

}  // namespace

// Keys come out in lower case whatever the feed used, absent url and category are left out rather
// than written empty, and the angle brackets are escaped.
TEST_F(News, RealmWithoutFeedUsesTheWebsiteAndKeepsFeedOrder) {
  site_.serve("/news/api", 200, kFeed);
  auto items = realmweb::fetchNews(client(), Context(), realm(), site_.base());
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(site_.hits(), std::vector<std::string>{"/news/api"});
  EXPECT_EQ(
      json::encode(*items),
      R"([{"title":"Patch 2","date":"2026-12-01","body":"New raid","url":"https://w.example/n/2","category":"Patch"},)"
      R"({"title":"Welcome","date":"2026-11-30","body":"Hello \u003call\u003e"}])");
}

// Which addresses are asked, in which order, and whose error is reported:
// a realm without a feed asks the website's /news/api; a 404 there, or on a
// feed on the website's host, tries once more under /index.php; a feed on
// another host is asked twice; an address that is no /news/api, or already
// under /index.php, is asked once.
TEST(NewsFallback, AddressesAskedAndTheErrorReported) {
  // Each case starts its own pair of servers, so the table names a host by label and at() turns it
  // into the running server.
  enum Host { kSite, kFeeds };
  struct Route {
    Host host;
    std::string path;
    std::vector<int> statuses;
  };
  struct Case {
    const char* name;
    std::vector<Route> routes;
    std::optional<std::pair<Host, std::string>> feed;  // the realm's feed address; none: no feed
    Host website;
    std::string error;                                 // "" = the feed's two items
    std::vector<std::string> siteHits, feedHits;
  };
  const std::vector<std::string> retried = {"/news/api", "/index.php/news/api"};
  // The second try is not tied to a 404: the third case gets a 500 first, still goes on to
  // /index.php, and reports the 503 from there. Its feed and its website are both kFeeds, so the
  // other server stays idle.
  const std::vector<Case> cases = {
      {"no feed, found", {{kSite, "/news/api", {200}}}, std::nullopt, kSite, "", {"/news/api"}, {}},
      {"no feed, 404 then index.php",
       {{kSite, "/news/api", {404}}, {kSite, "/index.php/news/api", {200}}},
       std::nullopt,
       kSite,
       "",
       retried,
       {}},
      {"own feed on the website host takes the same second try",
       {{kFeeds, "/news/api", {500}}, {kFeeds, "/index.php/news/api", {503}}},
       std::pair{kFeeds, std::string("/news/api?lang=en")},
       kFeeds,
       "news http 503",
       {},
       retried},
      {"an index.php address is tried once",
       {{kSite, "/index.php/news/api", {500}}},
       std::pair{kSite, std::string("/index.php/news/api")},
       kSite,
       "news http 500",
       {"/index.php/news/api"},
       {}},
      {"a feed on another host is asked twice and the second error wins",
       {{kFeeds, "/news/api", {500, 502}}},
       std::pair{kFeeds, std::string("/news/api")},
       kSite,
       "news http 502",
       {},
       {"/news/api", "/news/api"}},
      {"an address without news/api is tried once",
       {{kSite, "/feed.json", {404}}},
       std::pair{kSite, std::string("/feed.json")},
       kSite,
       "news http 404",
       {"/feed.json"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client goes last, so its kept-alive connections end before the websites.
    Website site, feeds;
    auto http = *net::Client::create();
    auto at = [&](Host h) -> Website& { return h == kSite ? site : feeds; };
    for (const auto& r : c.routes) at(r.host).serve(r.path, r.statuses);
    // An empty address is how a realm says it has no feed, which sends fetchNews to the website
    // given as its last argument.
    std::string feedUrl = c.feed ? at(c.feed->first).base() + c.feed->second : "";
    auto items = realmweb::fetchNews(*http, Context(), realm(feedUrl), at(c.website).base());
    if (c.error.empty()) {
      ASSERT_TRUE(items) << items.error().message();
      EXPECT_EQ(items->size(), 2u);
    } else {
      ASSERT_FALSE(items);
      EXPECT_EQ(items.error().message(), c.error);
    }
    EXPECT_EQ(site.hits(), c.siteHits);
    EXPECT_EQ(feeds.hits(), c.feedHits);
  }
}

TEST_F(News, RepliesAndDocuments) {
  // The text around the title is 11 characters before and 3 after, so 14 fewer x's make a body of
  // exactly the limit, which must still be accepted.
  std::string exactlyOneMiB = R"([{"title":")" + std::string(realmweb::kNewsMaxBytes - 14, 'x') + R"("}])";
  ASSERT_EQ(exactlyOneMiB.size(), realmweb::kNewsMaxBytes);
  // A body past the limit is reported as a parse error, not as a failed read.
  std::string twoMiB = R"([{"title":")" + std::string(2 * realmweb::kNewsMaxBytes, 'x') + R"("}])";
  // null counts as an empty list. Of the statuses here only 200 is a success: 204 fails although
  // it is in the 2xx range, even before its empty body could matter.
  struct Case {
    int status;
    std::string body;
    size_t items;       // when it succeeds
    std::string error;  // prefix; "" = succeeds
  } cases[] = {
      {200, "[]", 0, ""},
      {200, "null", 0, ""},
      {200, R"([{"title":"t","extra":{"deep":[1,2]}}])", 1, ""},
      {200, exactlyOneMiB, 1, ""},
      {200, twoMiB, 0, "parse news: "},
      {200, R"([{"title":"t","date":20261201}])", 0, R"(parse news: field "date": )"},
      {200, R"({"title":"t"})", 0, "parse news: "},
      {200, R"([1])", 0, "parse news: "},
      {200, "<html>maintenance</html>", 0, "parse news: "},
      {204, "", 0, "news http 204"},
      {301, "", 0, "news http 301"},
  };
  // Gives every case a path of its own, /feed/0, /feed/1 and so on, so that no route of an earlier
  // case answers for a later one.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/feed/" + std::to_string(n++);
    site_.serve(path, c.status, c.body);
    auto items = realmweb::fetch(client(), Context(), site_.base() + path);
    if (c.error.empty()) {
      ASSERT_TRUE(items) << path << ": " << items.error().message();
      EXPECT_EQ(items->size(), c.items) << path;
    } else {
      ASSERT_FALSE(items) << path;
      EXPECT_TRUE(items.error().message().starts_with(c.error)) << path << ": " << items.error().message();
    }
  }
}

TEST_F(News, TransportAndReadFailuresAreNamed) {
  // A space in the host and a bad percent escape: the address fails while the request is built,
  // before any connection.
  auto malformed = realmweb::fetch(client(), Context(), "https://news example/%zz");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message().starts_with("build news request: ")) << malformed.error().message();

  auto refused = realmweb::fetch(client(), Context(), "http://" + closedAddress() + "/news/api");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("fetch news: ")) << refused.error().message();

  // The reply promises more than it sends, then the connection ends.
  site_.srv.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes. The first call, at offset 0, sends 10; the next comes with offset 10
    // and returns false, which makes httplib drop the connection.
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("[{\"title\":", 10);
      return true;
    });
  });
  auto cut = realmweb::fetch(client(), Context(), site_.base() + "/cut");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("read news: ")) << cut.error().message();

  // Canceled before the call, so the error is a fetch one and not the read error that /cut gives
  // otherwise. The cause must still be found beneath the added prefix.
  Context stopped = Context().withCancel();
  stopped.cancel();
  auto canceled = realmweb::fetch(client(), stopped, site_.base() + "/cut");
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().message().starts_with("fetch news: ")) << canceled.error().message();
  EXPECT_TRUE(canceled.error().is(kErrCanceled));
}

// Scheme, user name, path and query are dropped but the port stays, so two servers on one machine
// give different hosts.
TEST(NewsAddress, WebsiteHostKeepsItsPort) {
  EXPECT_EQ(realmweb::websiteHost("https://taldrove.example"), "taldrove.example");
  EXPECT_EQ(realmweb::websiteHost("http://127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(realmweb::websiteHost("https://user@w.example:8443/base?q"), "w.example:8443");
}
