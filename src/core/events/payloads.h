#pragma once
// Event payload records. Every key is always written, empty values included.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/write.h"

namespace taldrove::events {

struct StartPayload {
  std::string file;
  int64_t totalSize = 0;
  int index = 0;
  int ofTotal = 0;
  void toJson(json::Writer& w) const;
};

struct ProgressPayload {
  std::string file;
  int64_t downloaded = 0;
  int64_t total = 0;
  int64_t bytesPerSec = 0;
  double overallPct = 0;
  void toJson(json::Writer& w) const;
};

struct DonePayload {
  std::string file;
  void toJson(json::Writer& w) const;
};

struct ErrorPayload {
  std::string file;
  std::string message;
  void toJson(json::Writer& w) const;
};

struct UpdatePayload {
  std::string serverId;
  std::string serverName;
  int fileCount = 0;
  void toJson(json::Writer& w) const;
};

// How far a whole run is ("sync:progress", "client:progress",
// "addon:transfer"): the run's own members (serverId, targetDir, addon)
// first, then the figures. fileIndex counts from 1 (0 before the first file);
// etaSeconds is -1 while the speed is unknown.
struct RunProgressPayload {
  std::vector<std::pair<std::string, std::string>> ids;
  int64_t doneBytes = 0;
  int64_t totalBytes = 0;
  int fileIndex = 0;
  int fileCount = 0;
  std::string path;
  int64_t bytesPerSec = 0;
  int64_t etaSeconds = -1;
  void toJson(json::Writer& w) const;
};

// Event names, so senders and tests cannot disagree on spelling.
inline constexpr const char* kDownloadStart = "download:start";
inline constexpr const char* kDownloadProgress = "download:progress";
inline constexpr const char* kDownloadDone = "download:done";
inline constexpr const char* kDownloadError = "download:error";
inline constexpr const char* kUpdateAvailable = "update:available";
inline constexpr const char* kStatusMessage = "status:message";
inline constexpr const char* kDropInstall = "drop:install";
inline constexpr const char* kDropError = "drop:error";
inline constexpr const char* kAddonProgress = "addon:progress";
inline constexpr const char* kSyncProgress = "sync:progress";
inline constexpr const char* kClientProgress = "client:progress";
inline constexpr const char* kAddonTransfer = "addon:transfer";

}  // namespace taldrove::events
