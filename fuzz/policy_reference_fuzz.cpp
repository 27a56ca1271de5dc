// The korvatine crawler's split of a policy reference into name and version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/autodiscovery/korvatine/korvatine.hpp"

using namespace korvatine::plugins::autodiscovery::korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string ref(reinterpret_cast<const char*>(bytes), size);
  auto p = getPolicyName(ref);
  if (!p) return 0;
  // The name is where the reference starts; neither part holds the digest.
  if (p->name.empty() || ref.rfind(p->name, 0) != 0) std::abort();
  if (p->name.find('@') != std::string::npos || p->version.find_first_of("@:") != std::string::npos) std::abort();
  return 0;
}
