#pragma once
// Whether a verified manifest may replace what a realm's launcher already
// has. A signature proves who made a manifest, not that it is the current
// one: whoever serves the document (a stale cache, a hostile mirror) could
// replay an older signed manifest, or keep serving one for ever. The realm
// numbers its manifests ("version", only growing) and dates them ("expires");
// the launcher remembers the highest version it accepted per realm.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/error.h"
#include "core/manifest/fetch.h"
#include "core/manifest/manifest.h"
#include "core/manifest/state_store.h"

namespace taldrove::manifest {

// Every refusal below is of kind "signature": like a bad signature, it says
// the manifest served cannot be trusted, and nothing is done with it.

// How far the player's clock may be behind the realm's before a manifest
// that has just expired is refused.
inline constexpr int64_t kClockSkewSeconds = int64_t{5} * 60;

int64_t nowSeconds();

// Judges `m` (content hash `hash`) against what was accepted before (`seen`),
// at time `now`. Refuses, in this order: a manifest expired more than the
// allowed skew ago; one without a version once a versioned one was accepted;
// a lower version; the same version with other content. Answers `seen` with
// the version, its hash and the expiry of `m` recorded: the caller adds its
// entity tag, hash and time and stores it when it has accepted the manifest.
Result<ServerState> checkFreshness(const ServerState& seen, const Manifest& m, std::string_view hash, int64_t now);

// The same for a fetch. A "not modified" answer brings no manifest: then the
// one in force (the recorded expiry) must not have expired.
Result<ServerState> checkFreshness(const ServerState& seen, const FetchResult& fetched, int64_t now = nowSeconds());

}  // namespace taldrove::manifest
