// Registry addresses: parsing never crashes, and a parsed address's full form
// parses back to itself.

#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <string>
#include "lib/tfaddr/tfaddr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  if (auto p = korvatine::tfaddr::ParseProviderSource(src)) {
    auto again = korvatine::tfaddr::ParseProviderSource(p->String());
    if (!again || again->String() != p->String()) std::abort();
  }
  if (auto m = korvatine::tfaddr::ParseModuleSource(src)) {
    auto again = korvatine::tfaddr::ParseModuleSource(m->String());
    if (!again || again->String() != m->String()) std::abort();
  }
  return 0;
}
