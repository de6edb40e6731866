/*
 * Gets a realm's news as a list of items. fetchNews settles the address with feedAddress and calls
 * fetch, which checks the URL, downloads it through exchange and passes the body to parseFeed. A
 * failure at one of these steps ends that fetch, and fetchNews may then try one more address.
 */
#include "core/realmweb/news.h"

#include <chrono>

#include "core/error/kind.h"
#include "core/json/read.h"
#include "core/realmweb/exchange.h"
#include "core/realmweb/website.h"

namespace taldrove::realmweb {

Result<Item> Item::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a news item"));
  Item it;
  TRY(json::field(v, "title", it.title));
  TRY(json::field(v, "date", it.date));
  TRY(json::field(v, "body", it.body));
  TRY(json::field(v, "url", it.url));
  TRY(json::field(v, "category", it.category));
  return it;
}

void Item::toJson(json::Writer& w) const {
  w.beginObject();
  w.member("title", title).member("date", date).member("body", body);
  if (!url.empty()) w.member("url", url);
  if (!category.empty()) w.member("category", category);
  w.endObject();
}

Result<std::vector<Item>> parseFeed(std::string_view document) {
  auto doc = TRY(json::parse(document, kNewsMaxBytes));
  std::vector<Item> items;
  TRY(json::read(doc, items));
  return items;
}

Result<std::vector<Item>> fetch(net::Client& client, const Context& parent, std::string_view url) {
  // The limit starts anew with each call, so the two tries of fetchNews can take about 20 seconds
  // together.
  Context ctx = parent.withTimeout(std::chrono::seconds(10));
  net::Request req;
  req.url = std::string(url);
  if (auto valid = validateUrl(req.url); !valid) return failWrap("build news request", std::move(valid).error());

  auto ex = exchange(client, ctx, req, kNewsMaxBytes);
  if (!ex) return failWrap("fetch news", std::move(ex).error());
  // Other 2xx codes fail here too. The status is judged before readError, so an error page that
  // broke off is still reported by its status.
  if (ex->response.status != 200) return failKind(kHttpStatus, "news http " + std::to_string(ex->response.status));
  if (ex->readError) return failWrap("read news", std::move(*ex->readError));
  // A feed cut at the limit is parsed as it stands, and fails there.
  auto items = parseFeed(ex->response.body);
  if (!items) return failWrap("parse news", std::move(items).error());
  return items;
}

std::string feedAddress(const config::Server& server, std::string_view websiteBase) {
  if (!server.newsFeedUrl.empty()) return server.newsFeedUrl;
  return std::string(websiteBase) + "/news/api";
}

Result<std::vector<Item>> fetchNews(net::Client& client, const Context& parent, const config::Server& server,
                                    std::string_view websiteBase) {
  std::string address = feedAddress(server, websiteBase);
  auto items = fetch(client, parent, address);
  // Failures of every kind lead on to the second try, a body that does not parse included. An
  // address already under index.php has no other form to try.
  if (items || address.find("/news/api") == std::string::npos || address.find("index.php") != std::string::npos) {
    return items;
  }
  std::string host = websiteHost(websiteBase);
  std::string from = host + "/news/api";
  std::string alternative = address;
  if (size_t at = alternative.find(from); at != std::string::npos) {
    alternative.replace(at, from.size(), host + "/index.php/news/api");
  }
  return fetch(client, parent, alternative);
}

}  // namespace taldrove::realmweb
