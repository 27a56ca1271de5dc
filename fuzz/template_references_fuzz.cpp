// Configuration strings of any content: the dependency graph reads their
// template references without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/core/pipeline/graph.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto deps = korvatine::core::pipeline::ExtractDepsFromTemplate(text);
  if (!deps) std::abort();
  // Every dependency names a resource by category and id.
  for (const auto& d : *deps)
    if (d.ID.find('#') == std::string::npos || d.Operator != "and") std::abort();
  return 0;
}
