// Terragrunt module sources: typing, parsing, registry addresses, masking and
// the display form must never crash on any text, evaluated or raw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/plugins/autodiscovery/terragrunt/terragrunt.hpp"

namespace tg = korvatine::plugins::autodiscovery::terragrunt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  // A source expression as written, literal or evaluated, inside a file that holds it.
  (void)tg::evaluateHcl(src, "terraform {\n  source = " + src + "\n}\n", "terragrunt.hcl");
  (void)tg::getSourceType(src);
  (void)tg::maskSource(src);
  for (bool optional : {false, true}) {
    if (auto m = tg::getModuleFromUrl(src, "\"" + src + "\"", optional)) {
      (void)m->ForDisplay();
      (void)m->source.String();
    }
  }
  return 0;
}
