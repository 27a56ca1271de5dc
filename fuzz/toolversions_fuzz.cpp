// .tool-versions texts: the line reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/utils/toolversions/toolversions.hpp"

// Parses the input and aborts unless each entry's half-open byte range is non-empty and cuts
// exactly its Value out of the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto entries = korvatine::plugins::utils::toolversions::Parse(text);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    // Checked first, so the length below cannot wrap and compare cannot throw.
    if (e.valueEnd > text.size() || e.valueBegin >= e.valueEnd) std::abort();
    if (text.compare(e.valueBegin, e.valueEnd - e.valueBegin, e.Value) != 0) std::abort();
  }
  return 0;
}
