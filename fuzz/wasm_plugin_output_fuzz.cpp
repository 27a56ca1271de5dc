// Output documents of WebAssembly crawler plug-ins: a module writes them, so
// anything may arrive; a document either fails or gives its manifests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/autodiscovery/plugin/plugin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine::plugins::autodiscovery::plugin;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto manifests = parsePluginOutput(text);
  if (!manifests) return 0;
  // A manifest is a string of the document: never longer than the document.
  size_t total = 0;
  for (const auto& m : *manifests) total += m.size();
  if (total > text.size()) std::abort();
  return 0;
}
