#include "app/realm_state.h"

#include "core/error/kind.h"
#include "core/json/read.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::app {

namespace {

// The state sent to the page and the record kept on disk both carry the
// last error, or null.
void writeLastError(json::Writer& w, const std::optional<RealmError>& e) {
  if (e)
    e->toJson(w);
  else
    w.null();
}

}  // namespace

Result<RealmError> RealmError::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a realm error"));
  RealmError e;
  TRY(json::field(v, "kind", e.kind));
  TRY(json::field(v, "text", e.text));
  return e;
}

void RealmError::toJson(json::Writer& w) const {
  w.beginObject().member("kind", kind).member("text", text).endObject();
}

void RealmStateDTO::toJson(json::Writer& w) const {
  w.beginObject()
      .member("serverId", serverId)
      .member("state", state)
      .member("installedHash", installedHash)
      .member("latestHash", latestHash)
      .key("lastError");
  writeLastError(w, lastError);
  w.endObject();
}

Result<RealmRecord> RealmRecord::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a realm record"));
  RealmRecord r;
  TRY(json::field(v, "complete", r.complete));
  TRY(json::field(v, "installedHash", r.installedHash));
  TRY(json::field(v, "latestHash", r.latestHash));
  if (const json::Value* e = v.member("lastError"); e && !e->isNull()) r.lastError = TRY(RealmError::fromJson(*e));
  return r;
}

void RealmRecord::toJson(json::Writer& w) const {
  w.beginObject()
      .member("complete", complete)
      .member("installedHash", installedHash)
      .member("latestHash", latestHash)
      .key("lastError");
  writeLastError(w, lastError);
  w.endObject();
}

Result<InstalledFile> InstalledFile::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "an installed file"));
  InstalledFile f;
  TRY(json::field(v, "path", f.path));
  TRY(json::field(v, "sha256", f.sha256));
  return f;
}

void InstalledFile::toJson(json::Writer& w) const {
  w.beginObject().member("path", path).member("sha256", sha256).endObject();
}

Result<InstalledSet> InstalledSet::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "an installed set"));
  InstalledSet s;
  TRY(json::field(v, "hash", s.hash));
  TRY(json::field(v, "realmlist", s.realmlist));
  TRY(json::field(v, "files", s.files));
  return s;
}

void InstalledSet::toJson(json::Writer& w) const {
  w.beginObject().member("hash", hash).member("realmlist", realmlist).member("files", files).endObject();
}

RealmRun::RealmRun(RealmRun&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), id_(std::move(o.id_)), lock_(std::move(o.lock_)) {}

RealmRun::~RealmRun() {
  if (!owner_) return;
  // The mark goes first so the state sent next is the settled one; the lock
  // between processes is let go last.
  owner_->ended(id_);
}

RealmStates::RealmStates(const std::string& stateDir, const profile::Manager& profiles, Context events,
                         std::vector<std::string> ids)
    : dir_(stateDir.empty() ? std::string() : platform::join({stateDir, "realms"})),
      profiles_(profiles),
      events_(std::move(events)),
      ids_(std::move(ids)) {
  // The folder is made when a record is first written: a launcher started
  // on a full disk still starts, and reads what earlier runs kept.
  std::lock_guard g(mutex_);
  for (const auto& id : ids_) {
    load(id);
    sent_[id] = derive(id);
  }
}

std::string RealmStates::recordPath(std::string_view id, std::string_view suffix) const {
  if (dir_.empty()) return "";
  return platform::join({dir_, std::string(id) + std::string(suffix)});
}

Result<void> RealmStates::makeFolder() const {
  if (auto made = platform::mkdirAll(dir_, 0755); !made)
    return failWrap("create state folder", std::move(made).error());
  return {};
}

Result<platform::FileLock> RealmStates::lockRecord(const Context& ctx, std::string_view id) const {
  TRY(makeFolder());
  return platform::FileLock::acquire(ctx, recordPath(id, ".lock"), platform::FileLock::Wait::no);
}

void RealmStates::load(const std::string& id) {
  RealmRecord r;
  // A record that is missing or cannot be read leaves the realm incomplete:
  // nothing claims files that were never checked.
  if (auto path = recordPath(id, ".json"); !path.empty()) {
    if (auto doc = platform::readFile(path)) {
      if (auto v = json::parse(*doc)) {
        if (auto rec = RealmRecord::fromJson(*v)) r = std::move(*rec);
      }
    }
  }
  records_[id] = std::move(r);
}

RealmStateDTO RealmStates::derive(const std::string& id) const {
  RealmStateDTO d;
  d.serverId = id;
  auto it = records_.find(id);
  const RealmRecord empty;
  const RealmRecord& r = it == records_.end() ? empty : it->second;
  d.installedHash = r.installedHash;
  d.latestHash = r.latestHash;
  d.lastError = r.lastError;
  // Play and a change of installation hold the realm only for a moment and
  // move no realm file: they show as the state they leave.
  auto run = running_.find(id);
  if (run != running_.end() && (run->second == RunKind::sync || run->second == RunKind::verify)) {
    d.state = run->second == RunKind::verify ? "verifying" : "syncing";
  } else if (!profiles_.get(id)) {
    d.state = "none";
  } else if (!r.complete || r.installedHash.empty()) {
    d.state = "incomplete";
  } else if (!r.latestHash.empty() && r.latestHash != r.installedHash) {
    d.state = "update-available";
  } else {
    d.state = "ready";
  }
  return d;
}

void RealmStates::sendIfChanged(const std::string& id) {
  RealmStateDTO now = derive(id);
  auto& last = sent_[id];
  if (last == now) return;
  last = now;
  events_.emit(kRealmStateEvent, now);
}

RealmStateDTO RealmStates::get(std::string_view id) const {
  std::lock_guard g(mutex_);
  return derive(std::string(id));
}

std::vector<RealmStateDTO> RealmStates::all() const {
  std::lock_guard g(mutex_);
  std::vector<RealmStateDTO> out;
  out.reserve(ids_.size());
  for (const auto& id : ids_) out.push_back(derive(id));
  return out;
}

RealmRecord RealmStates::record(std::string_view id) const {
  std::lock_guard g(mutex_);
  auto it = records_.find(id);
  return it == records_.end() ? RealmRecord{} : it->second;
}

Result<void> RealmStates::update(std::string_view id, const std::function<void(RealmRecord&)>& change) {
  std::lock_guard g(mutex_);
  std::string key(id);
  // Outside a run of its own this process takes the realm's lock for the
  // change, on the record as the holder before it left it; while another
  // launcher runs the realm, that one keeps the record.
  platform::FileLock lock;
  Result<void> written;
  if (!dir_.empty() && !running_.contains(key)) {
    auto taken = lockRecord(Context(), id);
    if (taken) {
      lock = std::move(*taken);
      load(key);
    } else if (taken.error().is(platform::FileLock::kHeld)) {
      return fail(
          Error::withCause(std::string(id) + " is busy: another launcher is working on this realm", Error::of(kBusy)));
    } else {
      // No folder or lock file can be made (a full disk): no other process
      // holds the realm, and the change is still shown, only not kept.
      written = failWrap("record state of realm " + quote(id), std::move(taken).error());
    }
  }
  RealmRecord& r = records_[key];
  change(r);
  if (auto path = recordPath(id, ".json"); written && !path.empty()) {
    written = platform::writeFile(path, json::encode(r, true), 0644, platform::Durability::synced);
    if (!written) written = failWrap("record state of realm " + quote(id), std::move(written).error());
  }
  sendIfChanged(key);
  return written;
}

void RealmStates::keepError(std::string_view id, const Error& e) {
  RealmError kept{std::string(kindName(kindOf(e))), e.message()};
  // Kept only to be shown; a record that cannot be written loses nothing else.
  (void)update(id, [&](RealmRecord& r) { r.lastError = kept; });
}

InstalledSet RealmStates::installed(std::string_view id) const {
  auto path = recordPath(id, ".installed.json");
  if (path.empty()) return {};
  auto doc = platform::readFile(path);
  if (!doc) return {};
  auto v = json::parse(*doc);
  if (!v) return {};
  auto s = InstalledSet::fromJson(*v);
  return s ? std::move(*s) : InstalledSet{};
}

Result<void> RealmStates::setInstalled(std::string_view id, const InstalledSet& set) {
  auto path = recordPath(id, ".installed.json");
  if (path.empty()) return {};
  TRY(makeFolder());
  return platform::writeFile(path, json::encode(set), 0644, platform::Durability::synced);
}

Result<RealmRun> RealmStates::begin(const Context& ctx, std::string_view id, RunKind kind) {
  std::string key(id);
  {
    std::lock_guard g(mutex_);
    if (running_.contains(key))
      return fail(
          Error::withCause(std::string(id) + " is busy: another task of this realm is running", Error::of(kBusy)));
    running_[key] = kind;
  }
  platform::FileLock lock;
  if (!dir_.empty()) {
    auto taken = lockRecord(ctx, id);
    if (!taken) {
      std::lock_guard g(mutex_);
      running_.erase(key);
      if (taken.error().is(platform::FileLock::kHeld))
        return fail(Error::withCause(std::string(id) + " is busy: another launcher is working on this realm",
                                     Error::of(kBusy)));
      return fail(std::move(taken).error());
    }
    lock = std::move(*taken);
  }
  std::lock_guard g(mutex_);
  // Another process may have changed the record while it held the lock.
  load(key);
  sendIfChanged(key);
  return RealmRun(this, key, std::move(lock));
}

void RealmStates::ended(const std::string& id) {
  std::lock_guard g(mutex_);
  running_.erase(id);
  sendIfChanged(id);
}

void RealmStates::announce(std::string_view id) {
  std::lock_guard g(mutex_);
  sendIfChanged(std::string(id));
}

}  // namespace taldrove::app
