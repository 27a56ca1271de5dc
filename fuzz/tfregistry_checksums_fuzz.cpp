// Checksum lists of registry releases: parsing never crashes, and every line
// it accepts names a 64-digit lower-case digest and a file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/tfregistry/tfregistry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  auto lines = korvatine::tfregistry::ParseChecksums(src);
  if (!lines) return 0;
  for (const auto& [digest, name] : *lines) {
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
    if (name.empty()) std::abort();
  }
  return 0;
}
