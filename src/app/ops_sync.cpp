// The realm sync: brings a realm's profile up to date with its signed patch
// manifest, then points the game at the realm's logon server.

#include <chrono>

#include "app/manifest_realm.h"
#include "app/operations.h"
#include "core/events/payloads.h"
#include "core/install/realmlist.h"
#include "core/manifest/fetch.h"

namespace taldrove::app {

namespace {

Result<void> SyncServer(App& app, const Context& ctx, const std::string& id, bool full) {
  const config::Server* server = TRY(app.findServer(id));
  auto prof = app.profiles().Get(id);
  if (!prof) return fail("create profile before syncing");

  manifest::StateStore* store = app.stateStore();
  std::string storedHash = store ? store->Get(id).ManifestHash : std::string();

  // No entity tag: every sync reads the whole manifest and checks every
  // selected file, whether or not the manifest changed since the last one.
  auto fetched = TRY(manifest::FetchWithETag(ctx, app.dl().HTTPClient(), server->ManifestURL,
                                             app.cfg().security.ManifestPubkeyHex, "", storedHash));
  // Asked without a condition, the fetch brings a manifest or fails (a bare
  // 304 included), so there is no "already up to date" short cut here.
  if (!fetched.manifest) return fail("unexpected 304 from manifest server");
  const manifest::Manifest& m = *fetched.manifest;
  TRY(checkManifestRealm(app.cfg(), *server, m));

  ctx.emit(events::kStatusMessage,
           "Syncing " + server->Name + " \u2014 " + std::to_string(m.Files.size()) + " files");
  TRY(app.dl().SyncManifest(ctx, prof->Root, m, full));
  // A cancel that came after the last file still stops the sync before it
  // counts as done.
  TRY(ctx.err());

  install::Install target;
  target.Root = prof->Root;
  target.Locale = prof->Locale;
  if (auto r = install::WriteRealmlist(target, m.Realmlist); !r)
    return failWrap("write realmlist", std::move(r).error());

  // Recorded only now that every file and the realm list are in place, so a
  // failed sync leaves the previous state for the update check.
  if (store) {
    manifest::ServerState st;
    st.ETag = fetched.ETag;
    st.ManifestHash = fetched.ContentHash;
    st.LastChecked = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    (void)store->Set(id, st);
  }
  ctx.emit(events::kStatusMessage, std::string("Sync complete"));
  return {};
}

}  // namespace

void addSyncOperations(OperationTable& t) {
  t.add("SyncServer", {Arg::ServerId, Arg::Bool}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    TRY(runCancellable<void>(app.transfers(), "sync:" + id, "sync", app.context(),
                             [&](const Context& ctx) { return SyncServer(app, ctx, id, a.boolean(1)); }));
    return nullResult();
  });
  // Stops the running syncs of one realm; with none running it does nothing.
  t.add("CancelSync", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    app.transfers().cancel("sync:" + a.text(0));
    return nullResult();
  });
}

}  // namespace taldrove::app
