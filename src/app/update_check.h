#pragma once
// The update check of each program start: asks every realm's server for its
// signed manifest, records the newest one seen beside the realm's state, and
// announces with "update:available" each realm not installed at it
// (the installed manifest is what a sync brought whole, never merely seen).

#include <string>
#include <vector>
#include "app/manifest_cache.h"

#include "app/realm_state.h"
#include "core/config/config.h"
#include "core/context/context.h"
#include "core/manifest/state_store.h"
#include "core/net/http_client.h"

namespace taldrove::app {

// A realm whose manifest was fetched and verified but refused as not fresh
// (an older version, an expired manifest): it keeps its old state, and the
// player is told why.
struct RefusedManifest {
  std::string serverId;
  Error why;
};

// Realms are checked one after another in configuration order. A realm whose
// manifest cannot be fetched or verified is skipped without a trace and keeps
// its old state; one whose manifest is refused as not fresh keeps it too,
// with the reason kept as the realm's last error, and is answered with the
// reason. Without a store nothing is fetched. Events go to `ctx`'s sink.
// Without realm states (tools) a realm is announced when its manifest changed.
// Each manifest read and accepted is left in `cache` for the sync to ask after.
std::vector<RefusedManifest> runUpdateCheck(const Context& ctx, net::Client& client, const config::Config& cfg,
                                            manifest::StateStore* store, RealmStates* realms = nullptr,
                                            ManifestCache* cache = nullptr);

}  // namespace taldrove::app
