// Registry references: parsing never fails badly, and a parsed reference
// written back parses to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/oci/reference.hpp"

using namespace korvatine;

// Gives one text to the plain and the normalizing parser in turn and holds whatever either accepts
// to the same round trip and validity checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  for (bool normalized : {false, true}) {
    auto r = normalized ? oci::ParseNormalizedReference(text) : oci::ParseReference(text);
    if (!r) continue;
    // The plain parser reads back both results, so a normalized reference has to print in a form
    // that needs no further normalizing.
    auto again = oci::ParseReference(r->String());
    if (!again || again->Registry != r->Registry || again->Repository != r->Repository ||
        again->Reference != r->Reference)
      std::abort();
    if (!oci::IsValidRegistry(r->Registry) || !oci::IsValidRepository(r->Repository)) std::abort();
    (void)oci::IsLoopbackRegistry(r->Registry);
  }
  (void)oci::ValidateDigest(text);
  return 0;
}
