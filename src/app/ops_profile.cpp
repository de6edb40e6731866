// Bound operations on realm profiles: look-up, creation and starting the game.

#include "app/operations.h"
#include "core/install/detect.h"
#include "core/launch/launch.h"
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
    return json::encode(ProfileDTO{p.ServerID, p.Root, p.Locale, true});
  });

  t.add("Play", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    auto p = app.profiles().Get(a.text(0));
    if (!p) return fail("profile not created");
    // Restores base files that went missing; a failure here must not keep the
    // player from a game that may still start from what the profile has.
    (void)profile::MaterializeBase(app.context(), p->BaseInstall, p->Root, p->Locale);
    app.gameStarted(TRY(launch::Run(p->Root)).pid);
    return nullResult();
  });
}

}  // namespace taldrove::app
