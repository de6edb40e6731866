#pragma once
// The conditional fetch of a realm's signed manifest: asks with the previous
// entity tag, checks the signature, computes the content hash and says
// whether the content changed since a given hash.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/manifest/manifest.h"
#include "core/net/http_client.h"

namespace taldrove::manifest {

struct FetchResult {
  std::optional<Manifest> manifest;  // absent after 304 Not Modified
  std::string etag;                  // as the server sent it, or the previous one after 304
  std::string contentHash;           // empty when there is no manifest
  bool changed = false;
};

// The most of a manifest document that is read.
inline constexpr size_t kMaxManifestBytes = size_t{4} * 1024 * 1024;

// The envelope must be signed by one of `acceptedKeysHex`; with none (or an
// empty `configuredKeyHex`) the envelope's signature is not looked at.
// A 304 is taken only when `previousEtag` was sent; without one it fails with
// "unexpected 304 from manifest server".
// The exchange as a whole is limited to 15 seconds on top of `ctx`.
Result<FetchResult> fetchWithEtag(const Context& ctx, net::Client& client, std::string_view url,
                                  std::span<const std::string> acceptedKeysHex, std::string_view previousEtag,
                                  std::string_view previousHash);
Result<FetchResult> fetchWithEtag(const Context& ctx, net::Client& client, std::string_view url,
                                  std::string_view configuredKeyHex, std::string_view previousEtag,
                                  std::string_view previousHash);

}  // namespace taldrove::manifest
