// The realm sync: brings a realm's profile up to date with its signed patch
// manifest, then points the game at the realm's logon server.

#include <chrono>
#include <map>
#include <string_view>

#include "app/manifest_realm.h"
#include "app/operations.h"
#include "core/downloader/progress.h"
#include "core/downloader/verified_sync.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/install/realmlist.h"
#include "core/manifest/fetch.h"
#include "core/manifest/freshness.h"
#include "core/platform/fs.h"
#include "core/profile/materialize.h"

namespace taldrove::app {

namespace {

// A sync trusts the profile's index of verified files where their stat is
// unchanged; a verify reads every file. Both bring what differs to the
// staging folder first and change the installation only once all of it is
// there; then the realm list is written and the manifest recorded as
// installed.
Result<downloader::CheckCounts> syncRun(App& app, const Context& ctx, const config::Server& server,
                                        const profile::Profile& prof, const downloader::CheckOptions& opts,
                                        std::string_view verb) {
  const std::string& id = server.ID;
  RealmStates& realms = app.realms();
  manifest::StateStore* store = app.stateStore();
  manifest::ServerState stored = store ? store->Get(id) : manifest::ServerState{};

  // No entity tag: every sync reads the whole manifest and checks every
  // selected file, whether or not the manifest changed since the last one.
  auto fetched = TRY(manifest::FetchWithETag(ctx, app.downloader().HTTPClient(), server.ManifestURL,
                                             app.config().security.manifestKeys(), "", stored.ManifestHash));
  // Asked without a condition, the fetch brings a manifest or fails (a bare
  // 304 included), so there is no "already up to date" short cut here.
  if (!fetched.manifest) return fail("unexpected 304 from manifest server");
  const manifest::Manifest& m = *fetched.manifest;
  TRY(checkManifestRealm(app.config(), server, m));
  manifest::ServerState fresh = TRY(manifest::checkFreshness(stored, fetched));
  // Only what the page announces as latest; the sync goes on without it.
  (void)realms.update(id, [&](RealmRecord& r) { r.LatestHash = fetched.ContentHash; });

  ctx.emit(events::kStatusMessage,
           std::string(verb) + " " + server.Name + " \u2014 " + std::to_string(m.Files.size()) + " files");
  std::map<std::string, std::string, std::less<>> installed;
  for (auto& f : realms.installed(id).Files) installed[f.Path] = std::move(f.SHA256);
  auto notWhole = [&]() -> Result<void> { return realms.update(id, [](RealmRecord& r) { r.Complete = false; }); };
  downloader::SyncHooks hooks;
  hooks.installedHas = [&](const std::string& path, const std::string& sha) {
    auto it = installed.find(path);
    return it != installed.end() && it->second == sha;
  };
  hooks.onDamage = notWhole;
  hooks.beforeCommit = notWhole;
  // A profile folder that went away, or lost base files, gets them back
  // from the installation first: the realm's files alone do not start.
  if (auto r = platform::mkdirAll(prof.Root, 0755); !r) return failWrap("create profile folder", std::move(r).error());
  if (auto r = profile::MaterializeBase(ctx, prof.BaseInstall, prof.Root, prof.Locale); !r)
    return failWrap("materialize base", std::move(r).error());
  auto index = downloader::VerifiedIndex::open(app.stateRoot(), prof.Root);
  auto run = std::make_shared<downloader::RunProgress>(ctx, events::kSyncProgress,
                                                       downloader::RunProgress::Ids{{"serverId", id}});
  auto counts = TRY(
      downloader::syncWithIndex(app.downloader(), ctx.withProgress(run), prof.Root, m, opts, index, hooks));

  // The files are in place: the rest is short and is finished even when a
  // cancel arrives now, so the installation does not stay marked as a mix.
  install::Install target;
  target.Root = prof.Root;
  target.Locale = prof.Locale;
  if (auto r = install::WriteRealmlist(target, m.Realmlist); !r)
    return failWrap("write realmlist", std::move(r).error());

  InstalledSet set;
  set.Hash = fetched.ContentHash;
  set.Realmlist = m.Realmlist;
  for (const manifest::File* f : counts.inPlace) set.Files.push_back({f->Path, f->SHA256});
  TRY(realms.setInstalled(id, set));
  TRY(realms.update(id, [&](RealmRecord& r) {
    r.Complete = true;
    r.InstalledHash = fetched.ContentHash;
    r.LastError.reset();
  }));

  if (store) {
    manifest::ServerState st = fresh;
    st.ETag = fetched.ETag;
    st.ManifestHash = fetched.ContentHash;
    st.LastChecked =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    (void)store->Set(id, st);
  }
  return counts;
}

// One run of the realm at a time, in this process and across processes; a
// failure is kept beside the realm's state.
Result<downloader::CheckCounts> syncProfile(App& app, const Context& ctx, const std::string& id,
                                            const downloader::CheckOptions& opts, std::string_view verb, RunKind kind) {
  const config::Server* server = TRY(app.findServer(id));
  auto prof = app.profiles().Get(id);
  if (!prof) return fail(Error::withCause("create profile before syncing", Error::of(kInvalidArgument)));
  auto run = TRY(app.realms().begin(ctx, id, kind));
  auto r = syncRun(app, ctx, *server, *prof, opts, verb);
  if (!r) app.realms().keepError(id, r.error());
  return r;
}

Result<void> SyncServer(App& app, const Context& ctx, const std::string& id, bool full) {
  downloader::CheckOptions opts;
  opts.mode = downloader::CheckMode::quick;
  opts.includeOptional = full;
  TRY(syncProfile(app, ctx, id, opts, "Syncing", RunKind::sync));
  ctx.emit(events::kStatusMessage, std::string("Sync complete"));
  return {};
}

// Reads every file of the realm's manifest that the profile holds or needs,
// repairs what differs and answers with the summary line it also sends.
Result<std::string> VerifyServer(App& app, const Context& ctx, const std::string& id) {
  downloader::CheckOptions opts;
  opts.mode = downloader::CheckMode::full;
  opts.includePresentOptional = true;
  auto counts = TRY(syncProfile(app, ctx, id, opts, "Verifying", RunKind::verify));
  std::string line = "Verified " + std::to_string(counts.checked) + " files, repaired " +
                     std::to_string(counts.repaired);
  ctx.emit(events::kStatusMessage, line);
  return line;
}

}  // namespace

void addSyncOperations(OperationTable& t) {
  t.add("SyncServer", {Arg::ServerId, Arg::Bool}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    TRY(runCancellable<void>(app.transfers(), "sync:" + id, "sync", app.context(),
                             [&](const Context& ctx) { return SyncServer(app, ctx, id, a.boolean(1)); }));
    return nullResult();
  });
  // Stops the running syncs (and verifications) of one realm; with none
  // running it does nothing.
  t.add("CancelSync", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    app.transfers().cancel("sync:" + a.text(0));
    return nullResult();
  });
  // Runs as a sync of the realm does, so CancelSync stops it too.
  t.add("VerifyServer", {Arg::ServerId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    auto line = TRY(runCancellable<std::string>(app.transfers(), "sync:" + id, "verification", app.context(),
                                                [&](const Context& ctx) { return VerifyServer(app, ctx, id); }));
    return json::encode(line);
  });
}

}  // namespace taldrove::app
