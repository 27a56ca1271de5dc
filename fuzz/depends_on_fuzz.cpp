// Dependency entries of any content ("category#id:operator"): the category
// ends at the first "#", the operator follows the last ":", and the parts
// put back together give the entry again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/core/pipeline/graph.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entry(reinterpret_cast<const char*>(data), size);
  auto [id, op, category] = korvatine::core::pipeline::parseDependsOnValue(entry);
  (void)korvatine::core::pipeline::pipelineQueryDependency(entry);
  if (entry.empty()) {
    if (!id.empty() || !op.empty() || !category.empty()) std::abort();
    return 0;
  }
  size_t hash = entry.find('#');
  std::string rest = hash == std::string::npos ? entry : entry.substr(hash + 1);
  if (category != (hash == std::string::npos ? "" : entry.substr(0, hash))) std::abort();
  if (rest.find(':') == std::string::npos ? (id != rest || op != "and") : id + ":" + op != rest) std::abort();
  return 0;
}
