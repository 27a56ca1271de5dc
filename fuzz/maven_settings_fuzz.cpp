// Maven settings and POM files as the maven crawler reads them: any bytes
// decode or fail cleanly, and the repositories and credentials a document
// yields never need more than the document itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/plugins/autodiscovery/maven/maven.hpp"

namespace maven = korvatine::plugins::autodiscovery::maven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto s = maven::parseSettingsXML(text)) {
    for (const auto& r : s->getRepositoriesFromSettingsXML()) (void)s->getMatchingMirrorOf(r.ID, r.URL);
    (void)maven::addServerCredentials(*s, "https://repo.example/m2", "central");
  }
  if (auto doc = korvatine::xml::Read(text)) {
    (void)maven::getRepositoriesFromPom(*doc);
    (void)maven::getDependenciesFromPom(*doc);
    (void)maven::getDependencyManagementsFromPom(*doc);
    (void)maven::getParentFromPom(*doc);
    (void)maven::getPropertiesFromPom(*doc);
  }
  return 0;
}
