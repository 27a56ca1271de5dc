// YAML streams decoded as Kubernetes objects, Prow job configurations and
// ko files: typed decoding never crashes, and a stream that decodes keeps
// its documents at positions inside the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/ko/ko.hpp"
#include "pkg/plugins/autodiscovery/kubernetes/kubernetes.hpp"

namespace {

template <class R>
void decode(const std::string& text, size_t documents) {
  auto docs = korvatine::plugins::autodiscovery::containerimage::DecodeDocuments<R>("fuzz.yaml", text);
  if (docs && !docs->empty() && docs->rbegin()->first >= documents) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ad = korvatine::plugins::autodiscovery;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = korvatine::yaml::Parse(text);
  const size_t documents = parsed ? parsed->size() : 0;
  decode<ad::kubernetes::kubernetesFlavorManifestSpec>(text, documents);
  decode<ad::kubernetes::prowFlavorManifestSpec>(text, documents);
  decode<ad::ko::koSpec>(text, documents);
  return 0;
}
