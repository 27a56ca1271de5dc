// The crawlers' text pre-check may only say "cannot spell" of texts whose
// parsed scalars, escapes decoded, indeed hold none of the words; on a text
// without backslashes it says exactly whether a word is in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

using namespace korvatine;
using plugins::autodiscovery::common::MaySpell;

namespace {

bool spells(const yaml::Node& n, std::string_view word) {
  if (n.isScalar()) return n.value.find(word) != std::string::npos;
  for (const auto& i : n.items)
    if (spells(i, word)) return true;
  for (const auto& p : n.pairs)
    if (spells(p.key, word) || spells(p.value, word)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const bool one = MaySpell(text, {"ab"});
  const bool three = MaySpell(text, {"ab", "cde", "f"});
  if (text.find('\\') == std::string_view::npos) {
    const bool literal = text.find("ab") != std::string_view::npos;
    if (one != literal) std::abort();
    if (three != (literal || text.find("cde") != std::string_view::npos || text.find('f') != std::string_view::npos))
      std::abort();
  }
  if (one && three) return 0;
  auto docs = yaml::Parse(text);
  if (!docs) return 0;
  for (const auto& d : *docs) {
    if (!one && spells(d.root, "ab")) std::abort();
    if (!three && (spells(d.root, "ab") || spells(d.root, "cde") || spells(d.root, "f"))) std::abort();
  }
  return 0;
}
