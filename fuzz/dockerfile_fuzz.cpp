// Dockerfiles: the reader never crashes, every range lies inside the text,
// and an argument set to a new value reads back as that value with every
// byte outside its range kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/dockerfile/dockerfile.hpp"

namespace {

namespace df = korvatine::dockerfile;

void inside(const df::Range& r, size_t size) {
  if (r.begin > r.end || r.end > size) std::abort();
}

// Nested instructions are checked against the same whole-text size, because their ranges are
// offsets into the full file and not into the parent instruction.
void checkRanges(const df::Instruction& ins, size_t size) {
  inside(ins.range, size);
  for (const auto& f : ins.flags) inside(f.range, size);
  for (const auto& a : ins.args) inside(a.range, size);
  for (const auto& h : ins.heredocs) inside(h.bodyRange, size);
  for (const auto& n : ins.nested) checkRanges(n, size);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = df::Parse(text);
  if (!doc) return 0;
  for (const auto& ins : doc->instructions) checkRanges(ins, text.size());
  static const char* values[] = {"x", "a b", "", "q\"'`\\", "[\"j\"]", "<<E", "--f", "v\\", "k=v w", "\xc3\xa9\t\n"};
  // Refused edits count too, so at most eight arguments are tried per input, which bounds the
  // repeated parsing.
  size_t tries = 0;
  for (size_t i = 0; i < doc->instructions.size() && tries < 8; ++i) {
    const auto& ins = doc->instructions[i];
    for (size_t j = 0; j < ins.args.size() && tries < 8; ++j, ++tries) {
      // The index mixes both positions with the input size, so neighbouring arguments get
      // different values: i=1, j=2, size=40 gives 49 % 10 = 9, the last entry.
      const std::string value = values[(i * 7 + j + size) % (sizeof values / sizeof *values)];
      auto out = df::SetArgument(text, *doc, i, j, value);
      if (!out) continue;
      const df::Range r = ins.args[j].range;
      const size_t tail = text.size() - r.end;
      // The length test must come before the suffix compare: with a shorter output, out->size() -
      // tail could wrap around, or prefix and suffix could overlap and both still match.
      if (out->compare(0, r.begin, text, 0, r.begin) != 0 || out->size() < r.begin + tail ||
          out->compare(out->size() - tail, tail, text, r.end, tail) != 0)
        std::abort();
      auto again = df::Parse(*out);
      if (!again || again->instructions.size() != doc->instructions.size()) std::abort();
      // The equal instruction counts just checked make index i valid here; at(j) throws if the
      // edit lost an argument.
      const auto& arg = again->instructions[i].args.at(j);
      // A command argument reads back without its outer blanks, so only that kind is compared with
      // the trimmed value.
      if (arg.text != (arg.kind == df::ArgKind::Command ? trimmed(value) : value)) std::abort();
    }
  }
  return 0;
}
