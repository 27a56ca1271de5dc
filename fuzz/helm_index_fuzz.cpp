// Chart repository indexes and Chart.yaml metadata: the reader, the order
// of each chart's versions, the lookup of a version, and the chart hub's
// change annotations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace helm = korvatine::plugins::resources::helm;
  auto in = korvatine::fuzz::splitFirstLine(data, size);
  (void)helm::parseMetadata(in.text);
  (void)helm::parseChangeAnnotation(in.text);
  (void)helm::capitalize(in.text);
  auto index = helm::loadIndex(in.second);
  if (!index) return 0;
  for (const auto& [name, versions] : index->Entries) {
    (void)index->Get(name, "");
    (void)index->Get(name, in.first);
    // Sorting an ordered index again changes nothing.
    helm::IndexFile again = *index;
    again.SortEntries();
    for (size_t i = 0; i < versions.size(); ++i)
      if (again.Entries.at(name)[i].Version != versions[i].Version) std::abort();
  }
  (void)helm::incrementVersion(in.first, "major,minor,patch", in.first, in.second);
  (void)helm::incrementVersion(in.first, "auto", in.first, in.second);
  return 0;
}
