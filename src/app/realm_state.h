#pragma once
// What the launcher knows of each configured realm's files, the one truth
// the page renders: whether the realm has a profile, whether that profile
// was brought whole to a signed manifest (and which), the newest manifest
// seen, whether a sync or verification runs now, and the last failure.
//
// The durable part lives in the state folder, one small record per realm
// (realms/<id>.json) plus the list of files the installed manifest put in
// place (realms/<id>.installed.json), both written through the one write
// path. A run of a realm (sync, verification, Play) holds an advisory lock
// on realms/<id>.lock, so two launcher processes never work on one realm at
// once; inside one process a second run of a running realm is refused at
// once. Every change of what get() answers is sent as "realm:state".

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/file_lock.h"
#include "core/profile/profile.h"

namespace taldrove::app {

inline constexpr const char* kRealmStateEvent = "realm:state";

struct RealmError {
  std::string kind;
  std::string text;
  static Result<RealmError> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
  bool operator==(const RealmError&) const = default;
};

// The answer of GetRealmState and the payload of "realm:state".
struct RealmStateDTO {
  std::string serverId;
  std::string state;  // none | incomplete | ready | update-available | syncing | verifying
  std::string installedHash;
  std::string latestHash;
  std::optional<RealmError> lastError;
  void toJson(json::Writer& w) const;
  bool operator==(const RealmStateDTO&) const = default;
};

// The durable record of one realm.
struct RealmRecord {
  // Every file of the installed manifest was verified in place and the realm
  // list written. Cleared before files are moved into place, and when a
  // check finds an installed file missing or changed.
  bool complete = false;
  std::string installedHash;  // the manifest the profile was last brought to whole
  std::string latestHash;     // the newest signed manifest seen
  std::optional<RealmError> lastError;
  static Result<RealmRecord> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

struct InstalledFile {
  std::string path;
  std::string sha256;
  static Result<InstalledFile> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

// What the installed manifest put in place, for the check before Play.
struct InstalledSet {
  std::string hash;
  std::string realmlist;
  std::vector<InstalledFile> files;
  static Result<InstalledSet> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

enum class RunKind { sync, verify, play, rebase };

class RealmStates;

// One run of a realm: holds the in-process mark and the lock between
// processes; sends the state when the run ends.
class RealmRun {
 public:
  RealmRun(RealmRun&& o) noexcept;
  RealmRun& operator=(RealmRun&&) = delete;
  RealmRun(const RealmRun&) = delete;
  ~RealmRun();

 private:
  friend class RealmStates;
  RealmRun(RealmStates* owner, std::string id, platform::FileLock lock)
      : owner_(owner), id_(std::move(id)), lock_(std::move(lock)) {}
  RealmStates* owner_;
  std::string id_;
  platform::FileLock lock_;
};

class RealmStates {
 public:
  // `stateDir` may be empty (no state folder): then nothing is kept between
  // runs and no lock is taken between processes.
  RealmStates(const std::string& stateDir, const profile::Manager& profiles, Context events,
              std::vector<std::string> ids);

  RealmStateDTO get(std::string_view id) const;
  // Every configured realm's state, in configuration order.
  std::vector<RealmStateDTO> all() const;

  RealmRecord record(std::string_view id) const;
  // Changes the realm's record, writes it and sends the state when what
  // get() answers changed.
  Result<void> update(std::string_view id, const std::function<void(RealmRecord&)>& change);
  // Keeps the failure of a run beside the state.
  void keepError(std::string_view id, const Error& e);

  // The installed file list; empty when none was recorded.
  InstalledSet installed(std::string_view id) const;
  Result<void> setInstalled(std::string_view id, const InstalledSet& set);

  // Starts a run of the realm. A realm that runs already, here or in
  // another process, fails at once with kBusy in the chain.
  Result<RealmRun> begin(const Context& ctx, std::string_view id, RunKind kind);

  // Sends the current state of one realm (after a change outside the record,
  // such as its profile being made).
  void announce(std::string_view id);

 private:
  friend class RealmRun;
  void ended(const std::string& id);
  std::string recordPath(std::string_view id, std::string_view suffix) const;
  // The records' folder, made when a record is first written.
  Result<void> makeFolder() const;
  // The realm's lock between processes, taken at once or failing (kHeld).
  Result<platform::FileLock> lockRecord(const Context& ctx, std::string_view id) const;
  void load(const std::string& id);                   // caller holds mutex_
  RealmStateDTO derive(const std::string& id) const;  // caller holds mutex_
  void sendIfChanged(const std::string& id);          // caller holds mutex_

  const std::string dir_;
  const profile::Manager& profiles_;
  const Context events_;
  const std::vector<std::string> ids_;
  mutable std::mutex mutex_;
  std::map<std::string, RealmRecord, std::less<>> records_;
  std::map<std::string, RunKind, std::less<>> running_;
  std::map<std::string, RealmStateDTO, std::less<>> sent_;
};

}  // namespace taldrove::app
