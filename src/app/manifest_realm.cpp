/*
 * Compares the realm id inside a manifest with the configured ones, failing only when it is that
 * of a different configured realm.
 */
#include "app/manifest_realm.h"

namespace taldrove::app {

Result<void> checkManifestRealm(const config::Config& cfg, const config::Server& server, const manifest::Manifest& m) {
  if (m.serverId.empty() || m.serverId == server.id) return {};
  for (const auto& other : cfg.servers) {
    if (other.id == m.serverId) {
      return fail("verify manifest: it is the manifest of realm " + quote(m.serverId) + ", not of " + quote(server.id));
    }
  }
  return {};
}

}  // namespace taldrove::app
