// HTML texts: the HTML-to-CommonMark converter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/htmlmd/htmlmd.hpp"

// Converts inputs of up to 65536 bytes and drops the result, so a finding is a crash or sanitizer
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  (void)korvatine::htmlmd::Convert(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
