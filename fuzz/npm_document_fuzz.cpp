// npm package documents: the document-order reader of `versions` and the
// document decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/resources/npm/npm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  namespace npm = korvatine::plugins::resources::npm;
  auto ordered = npm::getOrderedVersions(text);
  auto doc = npm::parseData(text);
  // The decoder reads the order with the same reader.
  if (doc && ordered && doc->OrderedVersions != *ordered && !ordered->empty()) std::abort();
  if (doc) {
    (void)npm::filterVersions(doc->OrderedVersions, "1.0.0", "2.0.0");
    (void)npm::GetChangelogFromNPMRegistry(*doc, "", "");
  }
  return 0;
}
