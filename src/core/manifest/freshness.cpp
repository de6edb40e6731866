#include "core/manifest/freshness.h"

#include <chrono>

#include "core/error/kind.h"
#include "core/manifest/utc_time.h"

namespace taldrove::manifest {

namespace {

std::unexpected<Error> refuse(std::string why) { return failKind(kSignatureInvalid, std::move(why)); }

Result<void> checkExpiry(std::string_view expires, int64_t now) {
  if (expires.empty()) return {};
  auto at = parseUtcTime(expires);
  // Every manifest read has a readable expiry; a state file edited by hand
  // may not, and an unreadable date proves nothing either way.
  if (!at) return {};
  if (now > *at + kClockSkewSeconds)
    return refuse("the realm's manifest expired on " + std::string(expires) + ": the realm must publish a fresh one");
  return {};
}

}  // namespace

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<ServerState> checkFreshness(const ServerState& seen, const Manifest& m, std::string_view hash, int64_t now) {
  TRY(checkExpiry(m.Expires, now));
  if (seen.Version > 0) {
    const std::string had = "version " + std::to_string(seen.Version) + " already seen";
    if (!m.Version)
      return refuse("the manifest has no version, but " + had + ": the realm's server may be serving an old copy");
    if (*m.Version < seen.Version)
      return refuse("manifest version " + std::to_string(*m.Version) + " is older than " + had +
                    ": the realm's server may be serving an old copy");
    if (*m.Version == seen.Version && hash != seen.VersionHash)
      return refuse("manifest version " + std::to_string(*m.Version) + " has other content than the " + had +
                    ": the realm must give every changed manifest a new version");
  }
  ServerState next = seen;
  if (m.Version) {
    next.Version = *m.Version;
    next.VersionHash = std::string(hash);
  }
  next.Expires = m.Expires;
  return next;
}

Result<ServerState> checkFreshness(const ServerState& seen, const FetchResult& fetched, int64_t now) {
  if (fetched.manifest) return checkFreshness(seen, *fetched.manifest, fetched.ContentHash, now);
  TRY(checkExpiry(seen.Expires, now));
  return seen;
}

}  // namespace taldrove::manifest
