// Link header values of any text never fail; a next page found is positive
// and names a page the value spells out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/plugins/changelog/github/v3/v3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int page = korvatine::plugins::changelog::github::v3::NextPage(in);
  if (page < 0) std::abort();
  if (page > 0 && in.find("page=" + std::to_string(page)) == std::string_view::npos &&
      in.find("page=0") == std::string_view::npos && in.find("page=+") == std::string_view::npos)
    std::abort();
  return 0;
}
