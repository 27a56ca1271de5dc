// CUE texts: parsing, evaluation, decoding and both layouts must never
// crash or run away, and the canonical layout must keep a text parseable
// with the same meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/cue/cue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine;
  std::string src(reinterpret_cast<const char*>(data), size);
  static const Value scope = {{"#values", {{"who", "alice"}, {"files", {"a", "b"}}, {"n", 3}}}};
  cue::Instance inst = cue::Compile(src, "fuzz.cue", scope);
  auto decoded = inst.Decode();
  (void)inst.Format();
  auto formatted = cue::Format(src, "fuzz.cue");
  if (formatted) {
    if (!cue::Parse(*formatted, "fuzz.cue")) std::abort();
    auto again = cue::Compile(*formatted, "fuzz.cue", scope).Decode();
    if (decoded && (!again || again->dump() != decoded->dump())) std::abort();
  }
  return 0;
}
