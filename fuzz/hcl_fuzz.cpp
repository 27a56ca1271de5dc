// HCL files: parsing, attribute get and set, and the canonical layout must
// never crash, and layout must keep a file parseable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/hcl/hcl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  auto file = korvatine::hcl::Parse(src, "fuzz.tf");
  auto formatted = korvatine::hcl::Format(src);
  if (file && formatted) {
    // Layout changes blanks only: what parsed still parses.
    if (!korvatine::hcl::Parse(*formatted)) std::abort();
  }
  if (file) {
    for (const auto& a : file->body.attributes) {
      (void)korvatine::hcl::StringValue(file->ExpressionText(a));
      (void)korvatine::hcl::SetAttribute(src, a.name, "\"v\"");
    }
    for (const auto& b : file->body.blocks) {
      std::string address = b.type;
      for (const auto& l : b.labels) address += "." + l;
      for (const auto& a : b.body.attributes) (void)korvatine::hcl::GetAttribute(src, address + "." + a.name);
    }
  }
  return 0;
}
