// Shared AWS credentials and config files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/aws/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ini = korvatine::aws::ParseIni(text);
  // Rejecting the input is a valid outcome; the checks below apply to accepted text only.
  if (!ini) return 0;
  for (const auto& [section, keys] : *ini) {
    if (section.empty() || section.find('\n') != std::string::npos) std::abort();
    for (const auto& [key, value] : keys) {
      // A key ends at the first '=' of its line, so it can never contain one, whereas a value may.
      if (key.empty() || key.find('=') != std::string::npos || key.find('\n') != std::string::npos) std::abort();
      if (value.find('\n') != std::string::npos) std::abort();
    }
  }
  return 0;
}
