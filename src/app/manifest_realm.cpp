#include "app/manifest_realm.h"

namespace taldrove::app {

Result<void> checkManifestRealm(const config::Config& cfg, const config::Server& server, const manifest::Manifest& m) {
  if (m.ServerID.empty() || m.ServerID == server.ID) return {};
  for (const auto& other : cfg.servers) {
    if (other.ID == m.ServerID) {
      return fail("verify manifest: it is the manifest of realm " + quote(m.ServerID) + ", not of " + quote(server.ID));
    }
  }
  return {};
}

}  // namespace taldrove::app
