// lib/yaml: parse, decode, and write what was decoded; the written text must
// read back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/yaml/yaml.hpp"

using namespace korvatine;

namespace {

// The value as text with every number as a double: the writer gives a float
// that holds a whole number as Go does ("1"), which reads back as an integer.
void canonical(const Value& v, std::string& out) {
  if (v.is_number()) {
    char buf[40];
    // -0 is written "-0" as Go writes it, which reads back as the integer 0.
    double d = v.get<double>();
    std::snprintf(buf, sizeof buf, "%.17g", d == 0 ? 0.0 : d);
    out += buf;
  } else if (v.is_object()) {
    out += '{';
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += Value(it.key()).dump() + ':';
      canonical(it.value(), out);
      out += ',';
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (const auto& x : v) canonical(x, out), out += ',';
    out += ']';
  } else {
    out += v.dump();
  }
}

std::string canonical(const Value& v) {
  std::string out;
  canonical(v, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto docs = yaml::Parse(text);
  if (!docs) return 0;
  for (const auto& d : *docs) {
    if (d.root.start > d.root.end || d.root.end > size) std::abort();
    auto v = yaml::ToValue(d.root);
    if (!v) continue;
    (void)yaml::Marshal(*v);
    std::string out = yaml::Marshal(*v, yaml::MarshalOptions{4, json::KeyOrder::Stored});
    auto back = yaml::Decode(out);
    if (!back || canonical(*back) != canonical(*v)) std::abort();
  }
  return 0;
}
