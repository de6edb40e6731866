#pragma once
// The profile registry: one profile folder per realm below the profiles root,
// recorded in profiles.json. Safe for concurrent use: look-ups, creations and
// the writing of profiles.json are serialised by one lock; the slow filling of
// a new profile folder runs outside it.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::profile {

struct Profile {
  std::string serverId;     // "server_id": the realm id, the registry's key
  std::string root;         // "root": profiles root joined with the realm id
  std::string locale;       // "locale"
  std::string baseInstall;  // "base_install": the base installation's root as validated

  static Result<Profile> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
  bool operator==(const Profile&) const = default;
};

// A realm id names a folder below the profiles root, and it comes from the
// page: refuse ids that are not one plain folder name.
Result<void> checkServerId(std::string_view id);

class Manager {
 public:
  // Loads the profiles root's profiles.json (none when the folder is missing:
  // it is made with the first profile).
  static Result<std::unique_ptr<Manager>> open(std::string root);

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::string& root() const { return root_; }
  // profiles.json in the root.
  std::string indexPath() const;

  // A copy of the realm's profile, or nothing when it has none.
  std::optional<Profile> get(std::string_view serverId) const;

  // Makes the realm's profile folder from the base installation (hard links,
  // else reflinks, else copies), brings the player's settings and add-ons
  // along (copyPlayerFiles), then records it. A creation that fails removes
  // the folder it made and records nothing. Status lines go to ctx's events.
  Result<Profile> create(const Context& ctx, std::string_view serverId, std::string_view baseInstall,
                         std::string_view locale);

  // Points the realm's existing profile at another base installation and
  // writes the registry; the folder's files are the caller's to change.
  Result<Profile> setBase(std::string_view serverId, std::string_view baseInstall, std::string_view locale);

 private:
  explicit Manager(std::string root) : root_(std::move(root)) {}

  Result<void> load();
  Result<void> save();  // caller holds mutex_

  const std::string root_;
  mutable std::mutex mutex_;
  std::map<std::string, Profile, std::less<>> profiles_;
  // Ids whose creation is under way, so two creations of one realm cannot
  // both fill the folder and record it.
  std::set<std::string, std::less<>> creating_;
  std::condition_variable creatingDone_;
};

}  // namespace taldrove::profile
