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
    // Edits of every block (an existing attribute replaced, a new one added)
    // and of the top level keep the file parseable.
    korvatine::hcl::Editor e(*file);
    for (const auto& b : file->body.blocks) {
      if (!b.body.attributes.empty()) e.SetAttributeValue(&b, b.body.attributes.front().name, "x");
      e.SetAttributeTokens(&b, "added_by_fuzz", {{korvatine::hcl::TokenType::OBrack, "["},
                                                 {korvatine::hcl::TokenType::Newline, "\n"},
                                                 {korvatine::hcl::TokenType::CBrack, "]"}});
    }
    e.SetAttribute(nullptr, "added_by_fuzz", "1");
    if (!korvatine::hcl::Parse(e.Bytes())) std::abort();
  }
  return 0;
}
