// Cargo.toml texts: the dependency tables as the Cargo crawler reads them.
// Every entry it keeps is a key of its table, and a bare entry is a version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/query/node.hpp"
#include "lib/query/selector.hpp"
#include "lib/semver/semver.hpp"
#include "pkg/plugins/autodiscovery/cargo/cargo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine;
  using namespace korvatine::plugins::autodiscovery::cargo;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = query::ParseTOML(text);
  if (!doc) return 0;
  plugins::utils::filequery::FileContent file("toml", "Cargo.toml");
  file.SetDocument(*doc);
  (void)file.Query("package.name");
  (void)file.MultipleQuery("workspace.members.[*]");
  for (const auto& table : dependencyTables()) {
    auto deps = getDependencies(file, table.key);
    if (!deps) continue;
    auto keys = file.MultipleQuery(std::string(".") + table.key + ".-");
    if (!keys) std::abort();
    for (const auto& d : *deps) {
      bool found = false;
      for (const auto& k : *keys) found = found || k == d.Name;
      if (!found) std::abort();
      if (d.Inlined && (!d.Registry.empty() || !semver::Version::Parse(d.Version))) std::abort();
    }
  }
  return 0;
}
