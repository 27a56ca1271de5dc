// .npmrc texts: the default-section reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/resources/npm/npm.hpp"

// Parses the bytes as one text and aborts on an entry whose key is empty or whose key or value
// spans lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto lines = korvatine::plugins::resources::npm::parseNpmrc(text);
  if (!lines) return 0;
  for (const auto& [key, value] : *lines) {
    // An empty value passes; an empty key does not.
    if (key.empty() || key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
