// What registries send in headers and token answers: WWW-Authenticate
// challenges, Link paging values and token JSON never make the readers fail
// badly, and what they give back stays inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/oci/auth.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  for (const auto& c : oci::ParseChallenges(text)) {
    if (c.Scheme.empty()) std::abort();
    for (const auto& [k, v] : c.Params)
      if (k.empty() || v.size() > text.size()) std::abort();
  }
  if (auto next = oci::NextLink(text); next && next->size() > text.size()) std::abort();
  (void)oci::ParseTokenResponse(text);
  return 0;
}
