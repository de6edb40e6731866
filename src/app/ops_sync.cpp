// The realm sync: brings a realm's profile up to date with its signed patch
// manifest, then points the game at the realm's logon server.

#include <chrono>
#include <map>
#include <string_view>

#include "app/activity.h"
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
  const std::string& id = server.id;
  RealmStates& realms = app.realms();
  manifest::StateStore* store = app.stateStore();
  manifest::ServerState stored = store ? store->get(id) : manifest::ServerState{};

  // The manifest this run already read (at start-up or by an earlier sync)
  // is asked after with its entity tag; otherwise the whole document comes.
  // Either way every selected file is checked: "not modified" says nothing
  // of the player's files.
  const auto kept = app.manifests().get(id, server.manifestUrl);
  auto fetched = TRY(manifest::fetchWithEtag(ctx, app.downloader().httpClient(), server.manifestUrl,
                                             app.config().security.manifestKeys(), kept ? kept->etag : "",
                                             stored.manifestHash));
  if (!fetched.manifest) {
    // A 304 is only taken after an entity tag was sent, so `kept` is there.
    if (!kept) return fail("unexpected 304 from manifest server");
    fetched.manifest = kept->manifest;
    fetched.contentHash = kept->contentHash;
    fetched.changed = kept->contentHash != stored.manifestHash;
  }
  const manifest::Manifest& m = *fetched.manifest;
  TRY(checkManifestRealm(app.config(), server, m));
  manifest::ServerState fresh = TRY(manifest::checkFreshness(stored, fetched));
  app.manifests().put(id, server.manifestUrl, fetched);
  // Only what the page announces as latest; the sync goes on without it.
  (void)realms.update(id, [&](RealmRecord& r) { r.latestHash = fetched.contentHash; });

  ctx.emit(events::kStatusMessage,
           std::string(verb) + " " + server.name + " \u2014 " + std::to_string(m.files.size()) + " files");
  std::map<std::string, std::string, std::less<>> installed;
  for (auto& f : realms.installed(id).files) installed[f.path] = std::move(f.sha256);
  auto notWhole = [&]() -> Result<void> { return realms.update(id, [](RealmRecord& r) { r.complete = false; }); };
  downloader::SyncHooks hooks;
  hooks.installedHas = [&](const std::string& path, const std::string& sha) {
    auto it = installed.find(path);
    return it != installed.end() && it->second == sha;
  };
  hooks.onDamage = notWhole;
  hooks.beforeCommit = notWhole;
  // A profile folder that went away, or lost base files, gets them back
  // from the installation first: the realm's files alone do not start.
  if (auto r = platform::mkdirAll(prof.root, 0755); !r) return failWrap("create profile folder", std::move(r).error());
  if (auto r = profile::materializeBase(ctx, prof.baseInstall, prof.root, prof.locale); !r)
    return failWrap("materialize base", std::move(r).error());
  auto index = downloader::VerifiedIndex::open(app.stateRoot(), prof.root);
  auto run = std::make_shared<downloader::RunProgress>(ctx, events::kSyncProgress,
                                                       downloader::RunProgress::Ids{{"serverId", id}});
  CallRecord::attachRun(run);
  auto counts = TRY(
      downloader::syncWithIndex(app.downloader(), ctx.withProgress(run), prof.root, m, opts, index, hooks));

  // The files are in place: the rest is short and is finished even when a
  // cancel arrives now, so the installation does not stay marked as a mix.
  install::Install target;
  target.root = prof.root;
  target.locale = prof.locale;
  if (auto r = install::writeRealmlist(target, m.realmlist); !r)
    return failWrap("write realmlist", std::move(r).error());

  InstalledSet set;
  set.hash = fetched.contentHash;
  set.realmlist = m.realmlist;
  for (const manifest::File* f : counts.inPlace) set.files.push_back({f->path, f->sha256});
  TRY(realms.setInstalled(id, set));
  TRY(realms.update(id, [&](RealmRecord& r) {
    r.complete = true;
    r.installedHash = fetched.contentHash;
    r.lastError.reset();
  }));

  if (store) {
    manifest::ServerState st = fresh;
    st.etag = fetched.etag;
    st.manifestHash = fetched.contentHash;
    st.lastChecked =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    (void)store->set(id, st);
  }
  return counts;
}

// One run of the realm at a time, in this process and across processes; a
// failure is kept beside the realm's state.
Result<downloader::CheckCounts> syncProfile(App& app, const Context& ctx, const std::string& id,
                                            const downloader::CheckOptions& opts, std::string_view verb, RunKind kind) {
  const config::Server* server = TRY(app.findServer(id));
  auto prof = app.profiles().get(id);
  if (!prof) return fail(Error::withCause("create profile before syncing", Error::of(kInvalidArgument)));
  auto run = TRY(app.realms().begin(ctx, id, kind));
  auto r = syncRun(app, ctx, *server, *prof, opts, verb);
  if (!r) app.realms().keepError(id, r.error());
  return r;
}

Result<void> syncServer(App& app, const Context& ctx, const std::string& id, bool full) {
  downloader::CheckOptions opts;
  opts.mode = downloader::CheckMode::quick;
  opts.includeOptional = full;
  TRY(syncProfile(app, ctx, id, opts, "Syncing", RunKind::sync));
  ctx.emit(events::kStatusMessage, std::string("Sync complete"));
  return {};
}

// Reads every file of the realm's manifest that the profile holds or needs,
// repairs what differs and answers with the summary line it also sends.
Result<std::string> verifyServer(App& app, const Context& ctx, const std::string& id) {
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
  t.add("SyncServer", {Arg::serverId, Arg::boolean}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    TRY(runCancellable<void>(app.transfers(), "sync:" + id, "sync", app.context(),
                             [&](const Context& ctx) { return syncServer(app, ctx, id, a.boolean(1)); }));
    return nullResult();
  });
  // Stops the running syncs (and verifications) of one realm; with none
  // running it does nothing.
  t.add("CancelSync", {Arg::serverId}, [](App& app, const Args& a) -> Result<std::string> {
    app.transfers().cancel("sync:" + a.text(0));
    return nullResult();
  });
  // Runs as a sync of the realm does, so CancelSync stops it too.
  t.add("VerifyServer", {Arg::serverId}, [](App& app, const Args& a) -> Result<std::string> {
    const std::string& id = a.text(0);
    auto line = TRY(runCancellable<std::string>(app.transfers(), "sync:" + id, "verification", app.context(),
                                                [&](const Context& ctx) { return verifyServer(app, ctx, id); }));
    return json::encode(line);
  });
}

}  // namespace taldrove::app
