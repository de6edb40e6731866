#pragma once
// The update check of each program start: asks every realm's server whether
// its manifest changed since the recorded state, records the answer, and
// announces each realm whose manifest content changed with "update:available".

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/manifest/state_store.h"
#include "core/net/http_client.h"

namespace taldrove::app {

// Realms are checked one after another in configuration order. A realm whose
// manifest cannot be fetched or verified is skipped without a trace and keeps
// its old state. Without a store nothing is fetched. Events go to `ctx`'s sink.
void runUpdateCheck(const Context& ctx, net::Client& client, const config::Config& cfg, manifest::StateStore* store);

}  // namespace taldrove::app
