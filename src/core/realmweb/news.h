#pragma once
// The realm's news feed: a JSON list of short articles shown on the News tab.

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/net/http_client.h"

namespace taldrove::realmweb {

struct Item {
  std::string title;
  std::string date;  // as the feed writes it; never parsed
  std::string body;
  std::string url;
  std::string category;

  static Result<Item> fromJson(const json::Value& v);
  // "url" and "category" are left out when empty.
  void toJson(json::Writer& w) const;
};

inline constexpr size_t kNewsMaxBytes = 1 << 20;

// Parses a feed document: an array of items, or null for none.
Result<std::vector<Item>> parseFeed(std::string_view document);

// Downloads and parses one feed, all of it within 10 seconds of the call.
Result<std::vector<Item>> fetch(net::Client& client, const Context& parent, std::string_view url);

// The feed address of a realm: its own, else the website's "/news/api".
std::string feedAddress(const config::Server& server, std::string_view websiteBase);

// The feed of `server`. When the first try fails at a "/news/api" address,
// the same feed is asked for once more under the website's
// "/index.php/news/api", for websites without URL rewriting.
Result<std::vector<Item>> fetchNews(net::Client& client, const Context& parent, const config::Server& server,
                                    std::string_view websiteBase);

}  // namespace taldrove::realmweb
