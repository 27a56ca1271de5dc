// PyPI project documents and the candidate texts made of their versions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/plugins/resources/pypi/pypi.hpp"

// Decodes the bytes as a project document, then normalizes and pads each release's version and
// reads the upload time of each of its files, with no check on the results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole text also serves as a version, so those helpers run even when no document decodes.
  std::string text(reinterpret_cast<const char*>(data), size);
  namespace pypi = korvatine::plugins::resources::pypi;
  (void)pypi::padShortRelease(pypi::normalizePEP440(text));
  auto doc = pypi::parseData(text);
  if (!doc) return 0;
  for (const auto& [version, files] : doc->Releases) {
    (void)pypi::padShortRelease(pypi::normalizePEP440(version));
    for (const auto& f : files) (void)pypi::uploadTime(f);
  }
  return 0;
}
