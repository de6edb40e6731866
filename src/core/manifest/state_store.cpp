#include "core/manifest/state_store.h"

#include "core/json/read.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::manifest {

Result<ServerState> ServerState::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a server state"));
  ServerState s;
  TRY(json::field(v, "etag", s.ETag));
  TRY(json::field(v, "manifestHash", s.ManifestHash));
  TRY(json::field(v, "lastChecked", s.LastChecked));
  TRY(json::field(v, "version", s.Version));
  TRY(json::field(v, "versionHash", s.VersionHash));
  TRY(json::field(v, "expires", s.Expires));
  return s;
}

void ServerState::toJson(json::Writer& w) const {
  w.beginObject().member("etag", ETag).member("manifestHash", ManifestHash).member("lastChecked", LastChecked);
  // Only for realms that publish them, so other entries keep their old layout.
  if (Version > 0) w.member("version", Version).member("versionHash", VersionHash);
  if (!Expires.empty()) w.member("expires", Expires);
  w.endObject();
}

namespace {

// The servers of a state document, or nothing when it is not one. Ids are
// matched as written; a repeated id takes its later entry.
std::optional<std::map<std::string, ServerState>> readState(std::string_view doc) {
  auto v = json::parse(doc);
  if (!v || !v->isObject()) return std::nullopt;
  const json::Value* servers = v->member("servers");
  if (!servers || !servers->isObject()) return std::nullopt;
  std::map<std::string, ServerState> out;
  for (const auto& [id, entry] : servers->members()) {
    auto s = ServerState::fromJson(entry);
    if (!s) return std::nullopt;
    out[id] = std::move(*s);
  }
  return out;
}

}  // namespace

std::string StateStore::render(const std::map<std::string, ServerState>& servers) {
  json::Writer w(true);
  w.beginObject().key("servers").beginObject();
  for (const auto& [id, s] : servers) w.member(id, s);
  w.endObject().endObject();
  return w.take();
}

Result<std::shared_ptr<StateStore>> StateStore::Open(const std::string& stateDir) {
  if (auto made = platform::mkdirAll(stateDir, 0755); !made)
    return failWrap("mkdir state dir", std::move(made).error());
  std::shared_ptr<StateStore> store(new StateStore(platform::join({stateDir, kStateFileName})));
  auto doc = platform::readFile(store->path_);
  if (!doc) {
    if (doc.error().notExist()) return store;
    return failWrap("read state", std::move(doc).error());
  }
  // A damaged file costs only the remembered tags and hashes: the next check
  // fetches everything again and announces it, and the next Set rewrites it.
  if (auto servers = readState(*doc)) store->data_ = std::move(*servers);
  return store;
}

ServerState StateStore::Get(std::string_view serverId) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(std::string(serverId));
  return it == data_.end() ? ServerState{} : it->second;
}

Result<void> StateStore::Set(const std::string& serverId, const ServerState& state) {
  std::lock_guard lock(mutex_);
  ServerState& entry = data_[serverId];
  int64_t highest = entry.Version;
  std::string highestHash = std::move(entry.VersionHash);
  entry = state;
  if (highest > entry.Version) {
    entry.Version = highest;
    entry.VersionHash = std::move(highestHash);
  }
  std::string bytes = render(data_);
  return platform::writeFile(path_, bytes, 0644, platform::Durability::synced);
}

}  // namespace taldrove::manifest
