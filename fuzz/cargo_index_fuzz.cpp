// Registry index files (one JSON object a line), as read from disk or a
// sparse index: never a yanked version, the version text in both fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/resources/cargopackage/cargopackage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine::plugins::resources::cargopackage;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto pkg = parseIndexLines("crate", text);
  if (pkg.CrateName != "crate") std::abort();
  for (const auto& v : pkg.Versions)
    if (v.Yanked || v.Num != v.Vers) std::abort();
  (void)sortVersions([&] {
    std::vector<std::string> list;
    for (const auto& v : pkg.Versions) list.push_back(v.Num);
    return list;
  }());
  return 0;
}
