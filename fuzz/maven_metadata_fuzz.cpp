// Maven metadata files: any bytes, in any declared character set, decode or
// fail cleanly (libxml2 reading with conversion, no entities, no network).
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/plugins/utils/mavenmetadata/mavenmetadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto m = korvatine::plugins::utils::mavenmetadata::decode(text);
  if (m) (void)m->Versioning.Version.size();
  return 0;
}
