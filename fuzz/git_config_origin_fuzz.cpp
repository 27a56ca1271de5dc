// Reading the origin address of a .git/config never reads outside its input
// and never gives an address git would have to unquote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/plugins/utils/gitgeneric/internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto url = korvatine::plugins::utils::gitgeneric::detail::originURLFromConfig(in);
  if (url && url->find_first_of("\"\\\n") != std::string::npos) std::abort();
  return 0;
}
