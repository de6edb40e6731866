#pragma once
// Whether the realm service is online and how many players are on, from the
// realm website's status service.

#include <cstdint>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::realmweb {

// The members of the status service's reply that the launcher reads.
struct StatusReply {
  bool Success = false;
  int64_t TotalOnlinePlayers = 0;
  int64_t OnlineRealms = 0;

  static Result<StatusReply> fromJson(const json::Value& v);
};

struct ServerStatusDTO {
  bool Success = false;
  bool IsOnline = false;  // any realm online, whatever the service's own flag says
  int64_t OnlinePlayers = 0;

  void toJson(json::Writer& w) const;
};

Result<StatusReply> parseStatusReply(std::string_view document);

// Asks `websiteBase` + "/api/server-status", and "/index.php/api/server-status"
// only when the first gets no reply at all. Each request has 3 seconds.
Result<ServerStatusDTO> GetServerStatus(std::string_view websiteBase);

}  // namespace taldrove::realmweb
