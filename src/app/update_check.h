#pragma once
// The update check of each program start: asks every realm's server for its
// signed manifest, records the newest one seen beside the realm's state, and
// announces with "update:available" each realm not installed at it
// (the installed manifest is what a sync brought whole, never merely seen).

#include "app/realm_state.h"
#include "core/config/config.h"
#include "core/context/context.h"
#include "core/manifest/state_store.h"
#include "core/net/http_client.h"

namespace taldrove::app {

// Realms are checked one after another in configuration order. A realm whose
// manifest cannot be fetched or verified is skipped without a trace and keeps
// its old state. Without a store nothing is fetched. Events go to `ctx`'s sink.
// Without realm states (tools) a realm is announced when its manifest changed.
void runUpdateCheck(const Context& ctx, net::Client& client, const config::Config& cfg, manifest::StateStore* store,
                    RealmStates* realms = nullptr);

}  // namespace taldrove::app
