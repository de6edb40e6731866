#include "app/update_check.h"

#include <chrono>

#include "app/app.h"
#include "app/manifest_realm.h"
#include "core/events/payloads.h"
#include "core/manifest/fetch.h"
#include "core/manifest/freshness.h"

namespace taldrove::app {

std::vector<RefusedManifest> runUpdateCheck(const Context& ctx, net::Client& client, const config::Config& cfg,
                                            manifest::StateStore* store, RealmStates* realms, ManifestCache* cache) {
  std::vector<RefusedManifest> refused;
  if (!store) return refused;
  for (const auto& server : cfg.servers) {
    if (ctx.done()) break;
    manifest::ServerState previous = store->get(server.id);
    const RealmRecord installed = realms ? realms->record(server.id) : RealmRecord{};
    // The entity tag only spares the transfer while the realm holds what was
    // last seen: a realm still behind needs the manifest to tell the page
    // how many files the update brings.
    const bool current = !realms || (installed.complete && installed.installedHash == previous.manifestHash);
    auto fetched = manifest::fetchWithEtag(ctx, client, server.manifestUrl, cfg.security.manifestKeys(),
                                           current ? previous.etag : "", previous.manifestHash);
    if (!fetched) continue;
    const auto& manifest = fetched->manifest;  // none when the server answered "not modified"
    // Another realm's manifest is no news of this one; nothing is recorded.
    if (manifest && !checkManifestRealm(cfg, server, *manifest)) continue;
    auto fresh = manifest::checkFreshness(previous, *fetched);
    if (!fresh) {
      if (realms) realms->keepError(server.id, fresh.error());
      refused.push_back({server.id, std::move(fresh).error()});
      continue;
    }

    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    manifest::ServerState next = *fresh;
    next.etag = fetched->etag;
    next.manifestHash = manifest ? fetched->contentHash : previous.manifestHash;
    next.lastChecked = now.count();
    // A state that cannot be written only costs a repeated announcement next time.
    (void)store->set(server.id, next);
    if (cache) cache->put(server.id, server.manifestUrl, *fetched);
    // What was seen is the latest; what is installed stays what a sync
    // brought whole. Another launcher working on the realm now records the
    // latest itself.
    if (realms) (void)realms->update(server.id, [&](RealmRecord& r) { r.latestHash = next.manifestHash; });

    // Announced at every start while the realm is not installed at the
    // latest manifest, so an interrupted sync does not lose the news.
    const bool behind = realms ? next.manifestHash != installed.installedHash : fetched->changed;
    if (behind && manifest) {
      events::UpdatePayload p;
      p.serverId = server.id;
      p.serverName = server.name;
      p.fileCount = static_cast<int>(manifest->files.size());
      ctx.emit(events::kUpdateAvailable, p);
    }
  }
  return refused;
}

void App::startUpdateCheck() {
  if (!ms_) return;
  auto client = net::Client::create();
  if (!client) return;
  updateCtx_ = base_.withCancel();
  updateCheck_ = std::thread([this, http = std::move(*client)] {
    runUpdateCheck(updateCtx_, *http, cfg_, ms_.get(), realms_.get(), &manifests_);
  });
}

void App::waitUpdateCheck() {
  if (updateCheck_.joinable()) updateCheck_.join();
}

App::~App() {
  updateCtx_.cancel();
  waitUpdateCheck();
}

}  // namespace taldrove::app
