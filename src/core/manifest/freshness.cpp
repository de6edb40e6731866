/*
 * Decides whether a manifest is recent enough, by its expiry against the clock and by its version
 * and hash against the recorded state. The overload for a fetch hands a manifest it received to
 * the other overload, and without one checks only the recorded expiry. Nothing is stored here: the
 * answer is a new state, and `seen` stays unchanged.
 */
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
  // With 300 seconds of skew, an expiry of 12:00:00 still passes at 12:05:00 and is refused from
  // 12:05:01.
  if (now > *at + kClockSkewSeconds)
    return refuse("the realm's manifest expired on " + std::string(expires) + ": the realm must publish a fresh one");
  return {};
}

}  // namespace

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<ServerState> checkFreshness(const ServerState& seen, const Manifest& m, std::string_view hash, int64_t now) {
  TRY(checkExpiry(m.expires, now));
  // A recorded version of 0 leaves nothing to compare with. With 7 recorded, 6 is refused, 7
  // passes only with the same hash, and 8 passes.
  if (seen.version > 0) {
    const std::string had = "version " + std::to_string(seen.version) + " already seen";
    if (!m.version)
      return refuse("the manifest has no version, but " + had + ": the realm's server may be serving an old copy");
    if (*m.version < seen.version)
      return refuse("manifest version " + std::to_string(*m.version) + " is older than " + had +
                    ": the realm's server may be serving an old copy");
    if (*m.version == seen.version && hash != seen.versionHash)
      return refuse("manifest version " + std::to_string(*m.version) + " has other content than the " + had +
                    ": the realm must give every changed manifest a new version");
  }
  ServerState next = seen;
  // A manifest without a version gets this far only if none was recorded, so the version in `next`
  // never goes down.
  if (m.version) {
    next.version = *m.version;
    next.versionHash = std::string(hash);
  }
  // Replaced even by an empty expiry, so that a later "not modified" answer is judged by this
  // manifest's date and not by an earlier one's.
  next.expires = m.expires;
  return next;
}

Result<ServerState> checkFreshness(const ServerState& seen, const FetchResult& fetched, int64_t now) {
  if (fetched.manifest) return checkFreshness(seen, *fetched.manifest, fetched.contentHash, now);
  TRY(checkExpiry(seen.expires, now));
  return seen;
}

}  // namespace taldrove::manifest
