#include "core/manifest/state_store.h"

#include <filesystem>
#include "core/context/context.h"

#include "core/json/read.h"
#include "core/platform/file.h"
#include "core/platform/file_lock.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::manifest {

Result<ServerState> ServerState::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a server state"));
  ServerState s;
  TRY(json::field(v, "etag", s.etag));
  TRY(json::field(v, "manifestHash", s.manifestHash));
  TRY(json::field(v, "lastChecked", s.lastChecked));
  TRY(json::field(v, "version", s.version));
  TRY(json::field(v, "versionHash", s.versionHash));
  TRY(json::field(v, "expires", s.expires));
  return s;
}

void ServerState::toJson(json::Writer& w) const {
  w.beginObject().member("etag", etag).member("manifestHash", manifestHash).member("lastChecked", lastChecked);
  // Only for realms that publish them, so other entries keep their old layout.
  if (version > 0) w.member("version", version).member("versionHash", versionHash);
  if (!expires.empty()) w.member("expires", expires);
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

Result<std::shared_ptr<StateStore>> StateStore::open(const std::string& stateDir) {
  // The folder is made by the first Set: opening on a full disk still reads.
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

ServerState StateStore::get(std::string_view serverId) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(std::string(serverId));
  return it == data_.end() ? ServerState{} : it->second;
}

namespace {

// `into` keeps the higher of its own version and `other`'s.
void keepHighest(ServerState& into, const ServerState& other) {
  if (other.version <= into.version) return;
  into.version = other.version;
  into.versionHash = other.versionHash;
}

}  // namespace

Result<void> StateStore::set(const std::string& serverId, const ServerState& state) {
  std::lock_guard lock(mutex_);
  const std::string dir = std::filesystem::path(path_).parent_path().string();
  if (auto made = platform::mkdirAll(dir, 0755); !made) {
    ServerState& entry = data_[serverId];
    ServerState next = state;
    keepHighest(next, entry);
    entry = std::move(next);
    return failWrap("mkdir state dir", std::move(made).error());
  }
  // Another launcher process (the web shell beside a CLI) may have written
  // the file since this one read it: the file is read again under a lock
  // between processes and merged, so neither process writes over what the
  // other recorded, and no version another process accepted goes down.
  auto held = platform::FileLock::acquire(Context(), path_ + ".lock", platform::FileLock::Wait::yes);
  if (!held) return failWrap("record manifest state", std::move(held).error());
  std::map<std::string, ServerState> merged;
  if (auto doc = platform::readFile(path_)) {
    if (auto servers = readState(*doc)) merged = std::move(*servers);
  }
  // Realms the file does not hold (a write of this process that failed, a
  // damaged file) keep what this process knows of them.
  for (const auto& [id, known] : data_) {
    auto [it, added] = merged.try_emplace(id, known);
    if (!added) keepHighest(it->second, known);
  }
  ServerState entry = state;
  if (auto it = merged.find(serverId); it != merged.end()) keepHighest(entry, it->second);
  merged[serverId] = std::move(entry);
  data_ = merged;
  return platform::writeFile(path_, render(merged), 0644, platform::Durability::synced);
}

}  // namespace taldrove::manifest
