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
  std::string ServerID;
  std::string Root;
  std::string Locale;
  bool Exists = false;
  void toJson(json::Writer& w) const {
    w.beginObject()
        .member("serverId", ServerID)
        .member("root", Root)
        .member("locale", Locale)
        .member("exists", Exists)
        .endObject();
  }
};

}  // namespace

void addProfileOperations(OperationTable& t) {
  t.add("GetProfile", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    if (auto p = app.profiles().Get(id)) return json::encode(ProfileDTO{id, p->Root, p->Locale, true});
    return json::encode(ProfileDTO{id, "", "", false});
  });

  t.add("CreateProfile", {Arg::ServerId, Arg::Text}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    // The id names a folder below the profiles root: refuse a bad one before
    // anything is read or made.
    TRY(profile::checkServerID(id));
    auto inst = install::Validate(a.text(1));
    if (!inst) return failWrap("validate base install", std::move(inst).error());
    auto p = TRY(app.profiles().Create(app.context(), id, inst->Root, inst->Locale));
    app.realms().announce(id);
    return json::encode(ProfileDTO{p.ServerID, p.Root, p.Locale, true});
  });

  t.add("GetRealmState", {Arg::ServerId},
        [](App& app, const Args& a) -> Result<std::string> { return json::encode(app.realms().get(a.text(0))); });

  // Re-points the realm's profile at another installation: the base files
  // are linked (or copied) from the new one, the realm's own files, add-ons
  // and settings stay. The old installation is never written: the profile
  // only drops its own names of the old files.
  t.add("ChangeInstallation", {Arg::ServerId, Arg::Text}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    auto inst = install::Validate(a.text(1));
    if (!inst) return failWrap("validate base install", std::move(inst).error());
    Context ctx = app.context();
    auto before = app.profiles().Get(id);
    if (!before) {
      auto p = TRY(app.profiles().Create(ctx, id, inst->Root, inst->Locale));
      app.realms().announce(id);
      return json::encode(ProfileDTO{p.ServerID, p.Root, p.Locale, true});
    }
    auto run = TRY(app.realms().begin(ctx, id, RunKind::rebase));
    std::set<std::string> realmOwned;
    for (const auto& f : app.realms().installed(id).Files) realmOwned.insert(f.Path);
    // Recorded first: a stop part way leaves base files missing, which the
    // next Play or sync links from the new installation.
    auto p = TRY(app.profiles().SetBase(id, inst->Root, inst->Locale));
    std::set<std::string> base;
    for (auto& f : profile::workList(before->Locale)) base.insert(std::move(f));
    for (auto& f : profile::workList(p.Locale)) base.insert(std::move(f));
    for (const auto& rel : base) {
      // The realm list and the realm's patched files are the realm's own.
      if (realmOwned.contains(rel) || rel.ends_with("/realmlist.wtf")) continue;
      std::string target = platform::join({p.Root, platform::fromSlash(rel)});
      auto there = platform::fileInfo(target, platform::Links::noFollow);
      if (!there || there->isDir) continue;
      if (auto r = platform::remove(target); !r) return failWrap("replace base file", std::move(r).error());
    }
    if (auto r = profile::MaterializeBase(ctx, p.BaseInstall, p.Root, p.Locale); !r)
      return failWrap("materialize base", std::move(r).error());
    return json::encode(ProfileDTO{p.ServerID, p.Root, p.Locale, true});
  });

  // Starts the game only on files that were verified: the realm must be
  // installed whole, and every file of its installed manifest must still be
  // what was verified.
  t.add("Play", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    const config::Server* server = TRY(app.findServer(id));
    auto p = app.profiles().Get(id);
    if (!p) return fail(Error::withCause("profile not created", Error::of(kInvalidArgument)));
    Context ctx = app.context();
    auto run = TRY(app.realms().begin(ctx, id, RunKind::play));
    const std::string state = app.realms().get(id).State;
    if (state != "ready" && state != "update-available")
      return fail(Error::withCause(server->Name + " is not fully installed: press Check Update to repair",
                                   Error::of(kNeedsRepair)));
    InstalledSet installed = app.realms().installed(id);
    std::vector<std::string> changed;
    auto folder = platform::fileInfo(p->Root);
    if (!folder || !folder->isDir) {
      // The whole profile went away: nothing of the realm is left to start.
      for (const auto& f : installed.Files) changed.push_back(f.Path);
      if (changed.empty()) changed.push_back(p->Root);
    } else {
      // Base files that went missing come back from the installation; the
      // realm's own files are checked next.
      (void)profile::MaterializeBase(ctx, p->BaseInstall, p->Root, p->Locale);
      changed = changedFiles(app.stateRoot(), p->Root, installed);
    }
    if (!changed.empty()) {
      Error e = Error::withCause(std::to_string(changed.size()) + " files of " + server->Name +
                                     " are missing or changed: press Check Update to repair",
                                 Error::of(kNeedsRepair));
      (void)app.realms().update(id, [](RealmRecord& r) { r.Complete = false; });
      app.realms().keepError(id, e);
      return fail(std::move(e));
    }
    install::Install target;
    target.Root = p->Root;
    target.Locale = p->Locale;
    const std::string wanted = "set realmlist " + installed.Realmlist + "\r\n";
    const std::string listPath = platform::join({p->Root, "Data", p->Locale, "realmlist.wtf"});
    if (auto have = platform::readFile(listPath); !have || *have != wanted) {
      if (auto r = install::WriteRealmlist(target, installed.Realmlist); !r)
        return failWrap("write realmlist", std::move(r).error());
    }
    TRY(launch::Run(p->Root));
    return nullResult();
  });
}

}  // namespace taldrove::app
