#include "core/profile/profile.h"

#include <vector>

#include "core/json/read.h"
#include "core/platform/file.h"
#include "core/platform/folder_swap.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/profile/materialize.h"
#include "core/profile/player_files.h"

namespace taldrove::profile {

Result<Profile> Profile::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "profile"));
  Profile p;
  TRY(json::field(v, "server_id", p.serverId));
  TRY(json::field(v, "root", p.root));
  TRY(json::field(v, "locale", p.locale));
  TRY(json::field(v, "base_install", p.baseInstall));
  return p;
}

void Profile::toJson(json::Writer& w) const {
  w.beginObject()
      .member("server_id", serverId)
      .member("root", root)
      .member("locale", locale)
      .member("base_install", baseInstall)
      .endObject();
}

Result<void> checkServerId(std::string_view id) {
  bool bad = id.empty() || id == "." || id == ".." ||
             id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (!bad) return {};
  return fail("invalid realm id " + quote(id) +
              R"(: a profile folder name must not be empty, "." or "..", nor contain "/", "\" or NUL)");
}

Result<std::unique_ptr<Manager>> Manager::open(std::string root) {
  // The folder is made with the first profile: on a full disk the launcher
  // still starts, lists what it has and checks installations.
  std::unique_ptr<Manager> m(new Manager(std::move(root)));
  TRY(m->load());
  return m;
}

std::string Manager::indexPath() const { return platform::join({root_, "profiles.json"}); }

Result<void> Manager::load() {
  auto content = platform::readFile(indexPath());
  if (!content) {
    if (content.error().notExist()) return {};
    return fail(std::move(content).error());
  }
  auto doc = json::parse(*content);
  if (!doc) return failWrap("parse profiles.json", std::move(doc).error());
  if (doc->isNull()) return {};
  if (!doc->isArray()) {
    return fail("parse profiles.json: cannot read " + std::string(json::Value::kindName(doc->kind())) +
                " as a list of profiles");
  }
  std::lock_guard lock(mutex_);
  for (const auto& item : doc->items()) {
    // The launcher never writes a null element; one put there by hand is no profile.
    if (item.isNull()) continue;
    auto p = Profile::fromJson(item);
    if (!p) return failWrap("parse profiles.json", std::move(p).error());
    profiles_.insert_or_assign(p->serverId, std::move(*p));
  }
  return {};
}

Result<void> Manager::save() {
  std::optional<std::vector<Profile>> list;
  for (const auto& [_, p] : profiles_) {
    if (!list) list.emplace();
    list->push_back(p);
  }
  std::string bytes = json::encode(list, true);
  return platform::writeFile(indexPath(), bytes, 0644, platform::Durability::synced);
}

std::optional<Profile> Manager::get(std::string_view serverId) const {
  std::lock_guard lock(mutex_);
  auto it = profiles_.find(serverId);
  if (it == profiles_.end()) return std::nullopt;
  return it->second;
}

Result<Profile> Manager::create(const Context& ctx, std::string_view serverId, std::string_view baseInstall,
                                std::string_view locale) {
  TRY(checkServerId(serverId));
  std::string id(serverId);
  {
    std::unique_lock lock(mutex_);
    // A creation of the same realm under way decides first; then this one
    // either finds the profile or, when that one failed, tries again.
    creatingDone_.wait(lock, [&] { return !creating_.contains(id); });
    if (profiles_.contains(id)) return fail("profile " + id + " already exists");
    creating_.insert(id);
  }
  auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      creating_.erase(id);
    }
    creatingDone_.notify_all();
  };

  Profile p{id, platform::join({root_, id}), std::string(locale), std::string(baseInstall)};
  // A creation that fails takes away what it made, so no half-made profile
  // folder is left to fill the disk; a folder that was there before is
  // someone's and stays.
  const bool made = !platform::fileInfo(p.root, platform::Links::noFollow);
  auto undo = [&](Error err) -> std::unexpected<Error> {
    if (made) (void)platform::removeTree(p.root);
    finish();
    return fail(std::move(err));
  };
  if (auto r = platform::mkdirAll(p.root); !r) return undo(std::move(r).error());
  // The slow part runs outside the lock so look-ups stay quick meanwhile.
  if (auto r = materializeBase(ctx, baseInstall, p.root, locale); !r) {
    return undo(Error::wrap("materialize base", std::move(r).error()));
  }
  if (auto r = copyPlayerFiles(ctx, baseInstall, p.root); !r) {
    return undo(Error::wrap("copy settings and add-ons", std::move(r).error()));
  }

  Result<void> saved;
  {
    std::lock_guard lock(mutex_);
    profiles_.insert_or_assign(id, p);
    saved = save();
    // Not recorded on disk, not recorded at all: the next start would not
    // know the folder either.
    if (!saved) profiles_.erase(id);
  }
  if (!saved) return undo(std::move(saved).error());
  finish();
  return p;
}

Result<Profile> Manager::setBase(std::string_view serverId, std::string_view baseInstall, std::string_view locale) {
  std::lock_guard lock(mutex_);
  auto it = profiles_.find(serverId);
  if (it == profiles_.end()) return fail("profile " + std::string(serverId) + " does not exist");
  Profile before = it->second;
  it->second.baseInstall = std::string(baseInstall);
  it->second.locale = std::string(locale);
  if (auto saved = save(); !saved) {
    it->second = std::move(before);
    return fail(std::move(saved).error());
  }
  return it->second;
}

}  // namespace taldrove::profile
