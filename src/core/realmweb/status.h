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
  bool success = false;
  int64_t totalOnlinePlayers = 0;
  int64_t onlineRealms = 0;

  static Result<StatusReply> fromJson(const json::Value& v);
};

struct ServerStatusDTO {
  bool success = false;
  bool isOnline = false;  // any realm online, whatever the service's own flag says
  int64_t onlinePlayers = 0;

  void toJson(json::Writer& w) const;
};

Result<StatusReply> parseStatusReply(std::string_view document);

// Asks `websiteBase` + "/api/server-status", and "/index.php/api/server-status"
// only when the first gets no reply at all. Each request has 3 seconds.
Result<ServerStatusDTO> getServerStatus(std::string_view websiteBase);

}  // namespace taldrove::realmweb
