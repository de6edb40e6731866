#pragma once
// What the launcher remembers per realm about its manifest: the last entity
// tag, the last content hash and when it last checked, in
// manifest-state.json in the state folder. One store per process; Get and
// Set may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::manifest {

struct ServerState {
  std::string etag;
  std::string manifestHash;
  int64_t lastChecked = 0;  // seconds since 1970-01-01 UTC
  // The highest manifest version accepted for the realm (0: none yet) and the
  // content hash that version had: a realm may publish a version only once.
  int64_t version = 0;
  std::string versionHash;
  // The expiry of the manifest the ETag belongs to, so that a server that
  // answers "not modified" for ever cannot keep an expired one in force.
  std::string expires;

  static Result<ServerState> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

inline constexpr const char* kStateFileName = "manifest-state.json";

class StateStore {
 public:
  // Loads the file; the folder (0755) is made by the first Set. A missing or
  // malformed file starts empty; one that cannot be read is an error.
  static Result<std::shared_ptr<StateStore>> open(const std::string& stateDir);

  // The realm's entry; empty texts and 0 for a realm never set.
  ServerState get(std::string_view serverId) const;
  // Replaces the realm's entry and rewrites the file (a sibling of its own
  // renamed over it). The entry stays in memory even when writing fails.
  // The file is read again and merged under a lock shared with other
  // launcher processes: their entries for other realms are kept, and the
  // highest version never goes down, whether this process or another one
  // recorded it (a sync that read its state before the update check
  // recorded a newer version keeps the newer one).
  Result<void> set(const std::string& serverId, const ServerState& state);

  const std::string& path() const { return path_; }
  // The file's bytes for a map of states: indented JSON, ids in byte order.
  static std::string render(const std::map<std::string, ServerState>& servers);

 private:
  explicit StateStore(std::string path) : path_(std::move(path)) {}

  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, ServerState> data_;  // std::string orders by bytes
};

}  // namespace taldrove::manifest
