// The signed manifest envelope as a realm's server sends it: read, brought
// into canonical form, signature checked against the key the launcher
// carries. None of it may crash, and a document that reads must have a
// canonical form that reads back to the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/manifest/manifest.h"
#include "core/manifest/signature.h"

using namespace taldrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto envelope = manifest::parseSigned(doc);
  if (!envelope) return 0;
  (void)manifest::verifySignature(*envelope, std::string(64, 'a'));
  (void)manifest::verifySignature(*envelope, envelope->PubkeyHex);
  auto form = manifest::canonicalForm(envelope->manifest);
  if (!form) return 0;
  // The canonical form is the signed bytes: reading it back gives the same form.
  auto again = manifest::parseManifest(*form);
  if (!again) std::abort();
  auto form2 = manifest::canonicalForm(*again);
  if (!form2 || *form2 != *form) std::abort();
  return 0;
}
