// The Dockerfile crawler over any text: build arguments expand without
// crashing, and every manifest it makes is one YAML mapping whose images hold
// no reference left unexpanded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/dockerfile/dockerfile.hpp"

namespace {

using namespace korvatine;
namespace dockerfile = plugins::autodiscovery::dockerfile;

const dockerfile::Dockerfile& crawler() {
  static const auto c = dockerfile::Dockerfile::New(Value::object(), "/r", "", "");
  if (!c) std::abort();
  return **c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto found = dockerfile::searchInstructions(text);
  if (!found) return 0;
  const plugins::autodiscovery::common::FileAt at{"/r/Dockerfile", "Dockerfile", "Dockerfile", "."};
  for (const auto& from : found->first) {
    auto m = crawler().generateManifest(dockerfile::scratchIgnore(), at, from, found->second);
    if (!m || !*m) continue;
    auto doc = yaml::Decode(**m);
    if (!doc) continue;  // bytes YAML cannot hold: control characters, invalid UTF-8
    if (!doc->is_object() || !doc->contains("sources")) std::abort();
    for (const auto& [id, source] : (*doc)["sources"].items())
      if (source["spec"]["image"].get<std::string>().find('$') != std::string::npos) std::abort();
  }
  return 0;
}
