// Bound operations on installed add-ons: removal, and whether the archive an
// add-on was installed from has changed since.

#include "app/operations.h"
#include "core/json/write.h"
#include "core/packages/addon_record.h"
#include "core/packages/addon_remove.h"
#include "core/packages/addons.h"

namespace taldrove::app {

namespace {

Result<std::string> profileRootOf(App& app, std::string_view serverId) {
  auto p = app.profiles().get(serverId);
  if (!p) return fail("profile not created");
  return p->root;
}

struct ArchiveStates {
  std::vector<std::pair<std::string, std::string_view>> states;
  void toJson(json::Writer& w) const {
    w.beginObject();
    for (const auto& [name, state] : states) w.member(name, state);
    w.endObject();
  }
};

}  // namespace

void addAddonCareOperations(OperationTable& t) {
  t.add("RemoveAddon", {Arg::serverId, Arg::text}, [](App& app, const Args& a) -> Result<std::string> {
    auto root = TRY(profileRootOf(app, a.text(0)));
    auto removed = TRY(packages::removeAddon(app.context(), app.installLocks(), root, a.text(1)));
    return json::encode(removed);
  });

  // For each add-on name: "changed" when its archive's validator differs
  // from the one at install time, "current" when it is the same, "unknown"
  // when there is no record or the server does not say.
  t.add("CheckAddonUpdates", {Arg::serverId, Arg::textList}, [](App& app, const Args& a) -> Result<std::string> {
    auto root = TRY(profileRootOf(app, a.text(0)));
    const std::string folder = packages::addonsDir(root);
    net::ClientOptions options;
    options.limiter = app.speedLimit();
    auto http = TRY(net::Client::create(std::move(options)));
    Context ctx = app.context();
    ArchiveStates out;
    for (const auto& name : a.textList(1)) {
      auto rec = packages::readAddonRecord(folder, name);
      auto state = rec && *rec ? packages::checkArchive(ctx, *http, **rec) : packages::ArchiveState::unknown;
      out.states.emplace_back(name, packages::archiveStateName(state));
    }
    return json::encode(out);
  });
}

}  // namespace taldrove::app
