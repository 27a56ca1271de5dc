// Multiple-match selectors of the jsonmatch transformer: "[n]" texts read
// without throwing, and a selector read back from its integer reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/core/transformer/transformer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto n = korvatine::core::transformer::ParseMatchIndex(text);
  if (!n) return 0;
  auto again = korvatine::core::transformer::ParseMatchIndex("[" + std::to_string(*n) + "]");
  if (!again || *again != *n) std::abort();
  return 0;
}
