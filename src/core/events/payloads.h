#pragma once
// Event payload records. Every key is always written, empty values included.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/write.h"

namespace taldrove::events {

struct StartPayload {
  std::string File;
  int64_t TotalSize = 0;
  int Index = 0;
  int OfTotal = 0;
  void toJson(json::Writer& w) const;
};

struct ProgressPayload {
  std::string File;
  int64_t Downloaded = 0;
  int64_t Total = 0;
  int64_t BytesPerSec = 0;
  double OverallPct = 0;
  void toJson(json::Writer& w) const;
};

struct DonePayload {
  std::string File;
  void toJson(json::Writer& w) const;
};

struct ErrorPayload {
  std::string File;
  std::string Message;
  void toJson(json::Writer& w) const;
};

struct UpdatePayload {
  std::string ServerID;
  std::string ServerName;
  int FileCount = 0;
  void toJson(json::Writer& w) const;
};

// How far a whole run is ("sync:progress", "client:progress",
// "addon:transfer"): the run's own members (serverId, targetDir, addon)
// first, then the figures. fileIndex counts from 1 (0 before the first file);
// etaSeconds is -1 while the speed is unknown.
struct RunProgressPayload {
  std::vector<std::pair<std::string, std::string>> Ids;
  int64_t DoneBytes = 0;
  int64_t TotalBytes = 0;
  int FileIndex = 0;
  int FileCount = 0;
  std::string Path;
  int64_t BytesPerSec = 0;
  int64_t EtaSeconds = -1;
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
