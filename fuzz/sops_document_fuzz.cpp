// Secrets files of any content: the SOPS reader types plain scalars and reads
// YAML without crashing, and a scalar it reads as text is the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/sops/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvatine::Value v = korvatine::sops::detail::resolvePlainScalar(text);
  if (v.is_string() && v.get<std::string>() != text) std::abort();
  (void)korvatine::sops::detail::readYaml(text);
  return 0;
}
