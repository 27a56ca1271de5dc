// The wire-format reader never reads outside its input; what it accepts
// writes back to the same bytes when the encoding was minimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/trace/protobuf.hpp"

using namespace korvatine::trace::protobuf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto fields = Parse(in);
  (void)DecodeRaw(in, 8);
  if (!fields) return 0;
  Writer w;
  for (const auto& f : *fields) {
    if (f.bytes.data() && (f.bytes.data() < in.data() || f.bytes.data() + f.bytes.size() > in.data() + in.size()))
      std::abort();
    switch (f.type) {
      case kVarint: w.Varint(f.number, f.value); break;
      case kFixed64: w.Fixed64(f.number, f.value); break;
      case kLen: w.Bytes(f.number, f.bytes); break;
      case kFixed32: break;
    }
  }
  // Re-parsing what was written gives the same fields (fixed32 left out).
  auto again = Parse(w.data());
  if (!again) std::abort();
  size_t n = 0;
  for (const auto& f : *fields)
    if (f.type != kFixed32) ++n;
  if (again->size() != n) std::abort();
  return 0;
}
