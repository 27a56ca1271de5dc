// HCL expressions: the expression parser, string values and quoting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/hcl/hcl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  (void)korvatine::hcl::ParseExpression(src);
  (void)korvatine::hcl::StringValue(src);
  // Any text quoted is one expression whose string value is the text.
  std::string quoted = korvatine::hcl::Quote(src);
  if (!korvatine::hcl::ParseExpression(quoted)) std::abort();
  if (korvatine::hcl::StringValue(quoted) != src) std::abort();
  return 0;
}
