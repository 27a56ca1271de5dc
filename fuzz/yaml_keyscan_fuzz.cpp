// lib/yaml: the line-based key look may only say "cannot hold" of texts whose
// documents, parsed and made Values, indeed do not hold the keys (also when
// one reading answers several keys); the root
// entries it cuts out must parse, where it vouches for a text, to what the
// whole text's parse gives for those keys. The readers answer as their
// plain line-by-line forms do for every text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/yaml_keyscan_plain.hpp"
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

// The root entries "a" and "b" of the documents of `text` with the source
// texts of their numbers; nullopt when the text does not parse or convert.
struct Entries {
  size_t documents = 0;
  Value values = Value::object();
  std::map<std::string, std::string> texts;
};

std::optional<Entries> entries(std::string_view text) {
  auto docs = yaml::Parse(text);
  if (!docs) return std::nullopt;
  Entries e;
  e.documents = docs->size();
  for (const auto& d : *docs) {
    std::map<std::string, std::string> texts;
    auto v = yaml::ToValue(d.root, texts);
    if (!v) return std::nullopt;
    if (!v->is_object()) continue;
    for (std::string k : {"a", "b"}) {
      if (auto it = v->find(k); it != v->end()) e.values[k] = *it;
      for (const auto& [p, t] : texts)
        if (p == "/" + k || p.starts_with("/" + k + "/")) e.texts[p] = t;
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (!yaml::MayHoldKeys(text, {"a"}, {"b"}) && holds(text, "a", "b")) std::abort();
  if (!yaml::MayHoldKeys(text, {"a"}, {}) && holds(text, "a", "")) std::abort();
  // One reading answers readers of other keys as each would be answered alone.
  const yaml::KeyLayout layout(text);
  if (layout.MayHold({"a"}, {"b"}) != yaml::MayHoldKeys(text, {"a"}, {"b"})) std::abort();
  if (!layout.MayHold({"b", "c"}, {"a"}) && (holds(text, "b", "a") || holds(text, "c", "a"))) std::abort();
  if (!layout.MayHold({"c"}, {}) && holds(text, "c", "")) std::abort();
  const yaml::plain::KeyLayout plain(text);
  for (auto keys : {std::initializer_list<std::string_view>{"a"}, {"b", "c"}, {"spec"}})
    for (auto children : {std::initializer_list<std::string_view>{}, {"a"}, {"b", "source"}})
      if (layout.MayHold(keys, children) != plain.MayHold(keys, children)) std::abort();
  for (auto keys : {std::initializer_list<std::string_view>{"a", "b"}, {"image", "images"}})
    if (yaml::RootEntries(text, keys) != yaml::plain::RootEntries(text, keys)) std::abort();
  if (auto part = yaml::RootEntries(text, {"a", "b"})) {
    auto whole = entries(text);
    auto cut = entries(*part);
    if (!whole || whole->documents > 1 || !cut) std::abort();
    // As text: a NaN is not equal to itself (the source texts tell it from null).
    if (cut->values.dump() != whole->values.dump() || cut->texts != whole->texts) std::abort();
  }
  return 0;
}
