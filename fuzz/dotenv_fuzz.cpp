// Dotenv files: reading never fails badly, and every variable read has a
// name that a later file could set again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/dotenv/dotenv.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  auto vars = dotenv::Parse(text);
  if (!vars) return 0;
  for (const auto& [name, value] : *vars) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\n') != std::string::npos) std::abort();
    auto again = dotenv::Parse(name + "=ok\n");
    if (!again || again->size() != 1 || (*again)[0].first != name) std::abort();
  }
  return 0;
}
