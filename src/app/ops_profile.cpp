// Bound operations on realm profiles: look-up, creation, moving a realm to
// another installation, the realm's state and starting the game.

#include <set>

#include "app/operations.h"
#include "app/preflight.h"
#include "core/error/kind.h"
#include "core/install/detect.h"
#include "core/install/realmlist.h"
#include "core/launch/launch.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/profile/materialize.h"
#include "core/profile/profile.h"

namespace taldrove::app {

namespace {

struct ProfileDTO {
  std::string serverId;
  std::string root;
  std::string locale;
  bool exists = false;
  void toJson(json::Writer& w) const {
    w.beginObject()
        .member("serverId", serverId)
        .member("root", root)
        .member("locale", locale)
        .member("exists", exists)
        .endObject();
  }
};

}  // namespace

void addProfileOperations(OperationTable& t) {
  t.add("GetProfile", {Arg::serverId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    if (auto p = app.profiles().get(id)) return json::encode(ProfileDTO{id, p->root, p->locale, true});
    return json::encode(ProfileDTO{id, "", "", false});
  });

  t.add("CreateProfile", {Arg::serverId, Arg::text}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    // The id names a folder below the profiles root: refuse a bad one before
    // anything is read or made.
    TRY(profile::checkServerId(id));
    auto inst = install::validate(a.text(1));
    if (!inst) return failWrap("validate base install", std::move(inst).error());
    auto p = TRY(app.profiles().create(app.context(), id, inst->root, inst->locale));
    app.realms().announce(id);
    return json::encode(ProfileDTO{p.serverId, p.root, p.locale, true});
  });

  t.add("GetRealmState", {Arg::serverId},
        [](App& app, const Args& a) -> Result<std::string> { return json::encode(app.realms().get(a.text(0))); });

  // Re-points the realm's profile at another installation: the base files
  // are linked (or copied) from the new one, the realm's own files, add-ons
  // and settings stay. The old installation is never written: the profile
  // only drops its own names of the old files.
  t.add("ChangeInstallation", {Arg::serverId, Arg::text}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    auto inst = install::validate(a.text(1));
    if (!inst) return failWrap("validate base install", std::move(inst).error());
    Context ctx = app.context();
    auto before = app.profiles().get(id);
    if (!before) {
      auto p = TRY(app.profiles().create(ctx, id, inst->root, inst->locale));
      app.realms().announce(id);
      return json::encode(ProfileDTO{p.serverId, p.root, p.locale, true});
    }
    auto run = TRY(app.realms().begin(ctx, id, RunKind::rebase));
    std::set<std::string> realmOwned;
    for (const auto& f : app.realms().installed(id).files) realmOwned.insert(f.path);
    // Recorded first: a stop part way leaves base files missing, which the
    // next Play or sync links from the new installation.
    auto p = TRY(app.profiles().setBase(id, inst->root, inst->locale));
    std::set<std::string> base;
    for (auto& f : profile::workList(before->locale)) base.insert(std::move(f));
    for (auto& f : profile::workList(p.locale)) base.insert(std::move(f));
    for (const auto& rel : base) {
      // The realm list and the realm's patched files are the realm's own.
      if (realmOwned.contains(rel) || rel.ends_with("/realmlist.wtf")) continue;
      std::string target = platform::join({p.root, platform::fromSlash(rel)});
      auto there = platform::fileInfo(target, platform::Links::noFollow);
      if (!there || there->isDir) continue;
      if (auto r = platform::remove(target); !r) return failWrap("replace base file", std::move(r).error());
    }
    if (auto r = profile::materializeBase(ctx, p.baseInstall, p.root, p.locale); !r)
      return failWrap("materialize base", std::move(r).error());
    return json::encode(ProfileDTO{p.serverId, p.root, p.locale, true});
  });

  // Starts the game only on files that were verified: the realm must be
  // installed whole, and every file of its installed manifest must still be
  // what was verified.
  t.add("Play", {Arg::serverId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    const config::Server* server = TRY(app.findServer(id));
    auto p = app.profiles().get(id);
    if (!p) return fail(Error::withCause("profile not created", Error::of(kInvalidArgument)));
    Context ctx = app.context();
    auto run = TRY(app.realms().begin(ctx, id, RunKind::play));
    const std::string state = app.realms().get(id).state;
    if (state != "ready" && state != "update-available")
      return fail(Error::withCause(server->name + " is not fully installed: press Check Update to repair",
                                   Error::of(kNeedsRepair)));
    InstalledSet installed = app.realms().installed(id);
    std::vector<std::string> changed;
    auto folder = platform::fileInfo(p->root);
    if (!folder || !folder->isDir) {
      // The whole profile went away: nothing of the realm is left to start.
      for (const auto& f : installed.files) changed.push_back(f.path);
      if (changed.empty()) changed.push_back(p->root);
    } else {
      // Base files that went missing come back from the installation; the
      // realm's own files are checked next.
      (void)profile::materializeBase(ctx, p->baseInstall, p->root, p->locale);
      changed = changedFiles(app.stateRoot(), p->root, installed);
    }
    if (!changed.empty()) {
      Error e = Error::withCause(std::to_string(changed.size()) + " files of " + server->name +
                                     " are missing or changed: press Check Update to repair",
                                 Error::of(kNeedsRepair));
      (void)app.realms().update(id, [](RealmRecord& r) { r.complete = false; });
      app.realms().keepError(id, e);
      return fail(std::move(e));
    }
    install::Install target;
    target.root = p->root;
    target.locale = p->locale;
    const std::string wanted = "set realmlist " + installed.realmlist + "\r\n";
    const std::string listPath = platform::join({p->root, "Data", p->locale, "realmlist.wtf"});
    if (auto have = platform::readFile(listPath); !have || *have != wanted) {
      if (auto r = install::writeRealmlist(target, installed.realmlist); !r)
        return failWrap("write realmlist", std::move(r).error());
    }
    app.gameStarted(TRY(launch::run(p->root)).pid);
    return nullResult();
  });
}

}  // namespace taldrove::app
