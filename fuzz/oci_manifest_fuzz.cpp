// Image manifests and indexes as registries send them: decoding never fails
// badly, and a decoded manifest written again decodes to the same layers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/oci/manifest.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  if (auto m = oci::UnmarshalManifest(text)) {
    auto again = oci::UnmarshalManifest(oci::Marshal(*m));
    if (!again || again->Layers.size() != m->Layers.size()) std::abort();
    for (size_t i = 0; i < m->Layers.size(); ++i)
      if (again->Layers[i].Digest != m->Layers[i].Digest || again->Layers[i].Title() != m->Layers[i].Title())
        std::abort();
  }
  if (auto i = oci::UnmarshalIndex(text)) {
    auto again = oci::UnmarshalIndex(oci::Marshal(*i));
    if (!again || again->Manifests.size() != i->Manifests.size()) std::abort();
  }
  return 0;
}
