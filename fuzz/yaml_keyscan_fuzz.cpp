// lib/yaml: the line-based key look may only say "cannot hold" of texts whose
// documents, parsed and made Values, indeed do not hold the keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/yaml/keyscan.hpp"
#include "lib/yaml/yaml.hpp"

using namespace korvatine;

namespace {

bool holds(std::string_view text, std::string_view key, std::string_view child) {
  auto docs = yaml::Parse(text);
  if (!docs) return false;
  for (const auto& d : *docs) {
    auto v = yaml::ToValue(d.root);
    if (!v || !v->is_object()) continue;
    auto it = v->find(std::string(key));
    if (it == v->end()) continue;
    if (child.empty() || (it->is_object() && it->contains(std::string(child)))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (!yaml::MayHoldKeys(text, {"a"}, {"b"}) && holds(text, "a", "b")) std::abort();
  if (!yaml::MayHoldKeys(text, {"a"}, {}) && holds(text, "a", "")) std::abort();
  return 0;
}
