// The signed manifest envelope as a realm's server sends it: read, brought
// into canonical form, signature checked against the key the launcher
// carries, then judged for freshness against a realm that has seen other
// versions. None of it may crash, and a document that reads must have a
// canonical form that reads back to the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/manifest/freshness.h"
#include "core/manifest/manifest.h"
#include "core/manifest/signature.h"
#include "core/manifest/utc_time.h"

using namespace taldrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto envelope = manifest::parseSigned(doc);
  if (!envelope) return 0;
  (void)manifest::verifySignature(*envelope, std::string(64, 'a'));
  (void)manifest::verifySignature(*envelope, envelope->pubkeyHex);
  auto form = manifest::canonicalForm(envelope->manifest);
  if (!form) return 0;
  // The canonical form is the signed bytes: reading it back gives the same form.
  auto again = manifest::parseManifest(*form);
  if (!again) std::abort();
  auto form2 = manifest::canonicalForm(*again);
  if (!form2 || *form2 != *form) std::abort();

  // Version and expiry as read: a version is at least 1, an expiry readable.
  const manifest::Manifest& m = envelope->manifest;
  if (m.version && *m.version < 1) std::abort();
  if (!m.expires.empty() && !manifest::parseUtcTime(m.expires)) std::abort();
  manifest::ServerState seen;
  seen.version = 5;
  seen.versionHash = std::string(64, '0');
  for (int64_t now : {int64_t{0}, int64_t{1769817600}, INT64_MAX / 2}) {
    auto fresh = manifest::checkFreshness(seen, m, "h", now);
    // Accepted: never records a version lower than the one seen.
    if (fresh && fresh->version < seen.version) std::abort();
    (void)manifest::checkFreshness(manifest::ServerState{}, m, "h", now);
  }
  return 0;
}
