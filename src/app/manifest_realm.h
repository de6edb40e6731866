#pragma once
// Which realm a signed manifest is for. An operator signs the manifests of
// all their realms with one key, so a valid signature alone does not say the
// document was published for this realm: one realm's manifest served at
// another's address would patch the wrong game files and point the game at
// the wrong logon server.

#include "core/config/config.h"
#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::app {

// Refuses a manifest whose `server_id` names another configured realm than
// `server`. An empty `server_id`, or one this build does not know, is
// accepted: older manifests carry none, and an operator may name realms
// differently from the build.
Result<void> checkManifestRealm(const config::Config& cfg, const config::Server& server, const manifest::Manifest& m);

}  // namespace taldrove::app
