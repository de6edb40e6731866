#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/json/write.h"
#include "core/realmweb/news.h"
#include "core/realmweb/website.h"
#include "realmweb/tcp_listener.h"
#include "support/http_server.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

const char* kFeed = R"([{"title":"Patch 2","date":"2026-12-01","body":"New raid","url":"https://w.example/n/2","category":"Patch"},)"
                    R"({"TITLE":"Welcome","Date":"2026-11-30","body":"Hello <all>"}])";

// A website that records every path asked for.
class Website {
 public:
  Website() { srv.start(); }
  void serve(const std::string& path, int status, std::string body) {
    srv.server().Get(path, [this, status, body](const httplib::Request& req, httplib::Response& res) {
      record(req.path);
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  std::vector<std::string> hits() {
    std::lock_guard lock(m);
    return paths;
  }
  void record(const std::string& path) {
    std::lock_guard lock(m);
    paths.push_back(path);
  }
  std::string base() const { return srv.url(); }

  HttpServer srv;

 private:
  std::mutex m;
  std::vector<std::string> paths;
};

config::Server realm(std::string feed = "") {
  config::Server s;
  s.ID = "taldrove";
  s.NewsFeedURL = std::move(feed);
  return s;
}

// The client goes before the websites, so its kept-alive connections do
// not hold their servers open at the end of a test.
class News : public ::testing::Test {
 protected:
  Website site, feeds;
  std::shared_ptr<net::Client> http = *net::Client::create();
  net::Client& client() { return *http; }
};

}  // namespace

TEST_F(News, RealmWithoutFeedUsesTheWebsiteAndKeepsFeedOrder) {
  site.serve("/news/api", 200, kFeed);
  auto items = realmweb::FetchNews(client(), Context(), realm(), site.base());
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(site.hits(), std::vector<std::string>{"/news/api"});
  EXPECT_EQ(json::encode(*items),
            R"([{"title":"Patch 2","date":"2026-12-01","body":"New raid","url":"https://w.example/n/2","category":"Patch"},)"
            R"({"title":"Welcome","date":"2026-11-30","body":"Hello \u003call\u003e"}])");
}

TEST_F(News, NotFoundRetriesUnderIndexPhpOnTheSameHost) {
  site.serve("/news/api", 404, "no rewrite here");
  site.serve("/index.php/news/api", 200, kFeed);
  auto items = realmweb::FetchNews(client(), Context(), realm(), site.base());
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(site.hits(), (std::vector<std::string>{"/news/api", "/index.php/news/api"}));

  // A realm's own feed on the website host takes the same second try.
  feeds.serve("/news/api", 500, "");
  feeds.serve("/index.php/news/api", 503, "");
  auto err = realmweb::FetchNews(client(), Context(), realm(feeds.base() + "/news/api?lang=en"), feeds.base());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "news http 503");
  EXPECT_EQ(feeds.hits(), (std::vector<std::string>{"/news/api", "/index.php/news/api"}));
}

TEST_F(News, IndexPhpAddressIsTriedOnce) {
  site.serve("/index.php/news/api", 500, "");
  auto items = realmweb::FetchNews(client(), Context(), realm(site.base() + "/index.php/news/api"), site.base());
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "news http 500");
  EXPECT_EQ(site.hits().size(), 1u);
}

TEST_F(News, FeedOnAnotherHostIsAskedTwiceAndTheSecondErrorWins) {
  int calls = 0;
  feeds.srv.server().Get("/news/api", [&](const httplib::Request& req, httplib::Response& res) {
    feeds.record(req.path);
    res.status = ++calls == 1 ? 500 : 502;
  });
  auto items = realmweb::FetchNews(client(), Context(), realm(feeds.base() + "/news/api"), site.base());
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "news http 502");
  EXPECT_EQ(feeds.hits(), (std::vector<std::string>{"/news/api", "/news/api"}));
  EXPECT_TRUE(site.hits().empty());
}

TEST_F(News, FeedAddressWithoutNewsApiIsTriedOnce) {
  site.serve("/feed.json", 404, "");
  auto items = realmweb::FetchNews(client(), Context(), realm(site.base() + "/feed.json"), site.base());
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "news http 404");
  EXPECT_EQ(site.hits().size(), 1u);
}

TEST_F(News, RepliesAndDocuments) {
  std::string exactlyOneMiB = R"([{"title":")" + std::string(realmweb::kNewsMaxBytes - 14, 'x') + R"("}])";
  ASSERT_EQ(exactlyOneMiB.size(), realmweb::kNewsMaxBytes);
  std::string twoMiB = R"([{"title":")" + std::string(2 * realmweb::kNewsMaxBytes, 'x') + R"("}])";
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
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/feed/" + std::to_string(n++);
    site.serve(path, c.status, c.body);
    auto items = realmweb::Fetch(client(), Context(), site.base() + path);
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
  auto malformed = realmweb::Fetch(client(), Context(), "https://news example/%zz");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message().starts_with("build news request: ")) << malformed.error().message();

  auto refused = realmweb::Fetch(client(), Context(), "http://" + closedAddress() + "/news/api");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("fetch news: ")) << refused.error().message();

  // The reply promises more than it sends, then the connection ends.
  site.srv.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("[{\"title\":", 10);
      return true;
    });
  });
  auto cut = realmweb::Fetch(client(), Context(), site.base() + "/cut");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("read news: ")) << cut.error().message();

  Context stopped = Context().withCancel();
  stopped.cancel();
  auto canceled = realmweb::Fetch(client(), stopped, site.base() + "/cut");
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().message().starts_with("fetch news: ")) << canceled.error().message();
  EXPECT_TRUE(canceled.error().is(ErrCanceled));
}

TEST(NewsAddress, WebsiteHostKeepsItsPort) {
  EXPECT_EQ(realmweb::websiteHost("https://taldrove.example"), "taldrove.example");
  EXPECT_EQ(realmweb::websiteHost("http://127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(realmweb::websiteHost("https://user@w.example:8443/base?q"), "w.example:8443");
}
