/*
 * Asks a realm website for its status and reduces the JSON reply to the three values of
 * ServerStatusDTO. getServerStatus sends the request through exchange, with a second path in
 * reserve, and rejects replies that are unusable as a whole. parseStatusReply and
 * StatusReply::fromJson then read the body. Nothing is kept between calls.
 */
#include "core/realmweb/status.h"

#include <chrono>

#include "core/error/kind.h"
#include "core/json/read.h"
#include "core/net/http_client.h"
#include "core/realmweb/exchange.h"

namespace taldrove::realmweb {

namespace {

// Mirrors the nested "summary" object of the reply; StatusReply::fromJson copies its two counts up
// into the flat StatusReply.
struct Summary {
  int64_t totalOnlinePlayers = 0;
  int64_t onlineRealms = 0;

  static Result<Summary> fromJson(const json::Value& v) {
    TRY(json::expectObject(v, "a status summary"));
    Summary s;
    TRY(json::field(v, "total_online_players", s.totalOnlinePlayers));
    TRY(json::field(v, "online_realms", s.onlineRealms));
    return s;
  }
};

constexpr std::chrono::seconds kStatusLimit{3};

}  // namespace

Result<StatusReply> StatusReply::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a status reply"));
  StatusReply r;
  Summary summary;
  TRY(json::field(v, "success", r.success));
  TRY(json::field(v, "summary", summary));
  r.totalOnlinePlayers = summary.totalOnlinePlayers;
  r.onlineRealms = summary.onlineRealms;
  return r;
}

void ServerStatusDTO::toJson(json::Writer& w) const {
  w.beginObject();
  w.member("success", success).member("isOnline", isOnline).member("onlinePlayers", onlinePlayers);
  w.endObject();
}

Result<StatusReply> parseStatusReply(std::string_view document) {
  auto doc = TRY(json::parse(document, kMaxReplyBytes));
  return StatusReply::fromJson(doc);
}

Result<ServerStatusDTO> getServerStatus(std::string_view websiteBase) {
  // A client of its own, and no tie to the caller's context: the page polls
  // this on its own schedule and each request is bounded by its own limit.
  auto client = TRY(net::Client::create());
  Context ctx;
  net::Request req;
  // The limit sits on the request, not on the context, so the second try gets its own 3 seconds
  // and a call can wait about 6.
  req.timeout = kStatusLimit;

  req.url = std::string(websiteBase) + "/api/server-status";
  auto ex = exchange(*client, ctx, req, kMaxReplyBytes);
  // Only a missing reply leads to the second path. A 404 is a reply: it skips this block and fails
  // at the status check below.
  if (!ex) {
    req.url = std::string(websiteBase) + "/index.php/api/server-status";
    ex = exchange(*client, ctx, req, kMaxReplyBytes);
    if (!ex) return std::unexpected(std::move(ex).error());
  }
  if (ex->response.status >= 300) return failKind(kHttpStatus, "status HTTP " + std::to_string(ex->response.status));
  if (ex->readError) return std::unexpected(std::move(*ex->readError));
  // Checked before parsing, so that an oversized reply is reported by its size and not as broken
  // JSON.
  if (ex->truncated) return fail("status reply larger than " + std::to_string(kMaxReplyBytes) + " bytes");

  StatusReply reply = TRY(parseStatusReply(ex->response.body));
  // isOnline comes from the realm count alone: success true with 0 realms online still gives
  // false.
  return ServerStatusDTO{
      .success = reply.success,
      .isOnline = reply.onlineRealms > 0,
      .onlinePlayers = reply.totalOnlinePlayers,
  };
}

}  // namespace taldrove::realmweb
