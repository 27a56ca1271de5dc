// The crawlers' text pre-check may only say "cannot spell" of texts whose
// parsed scalars, escapes decoded, indeed hold none of the words; on a text
// without backslashes it says exactly whether a word is in it. The words are
// the crawlers' and, from the input's head, any of up to four.
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

using namespace korvatine;
using plugins::autodiscovery::common::MaySpell;

namespace {

// The reference: a plain search of the text.
bool holds(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

bool spells(const yaml::Node& n, std::string_view word) {
  if (n.isScalar()) return holds(n.value, word);
  for (const auto& i : n.items)
    if (spells(i, word)) return true;
  for (const auto& p : n.pairs)
    if (spells(p.key, word) || spells(p.value, word)) return true;
  return false;
}

bool maySpell(std::string_view text, const std::vector<std::string_view>& w) {
  switch (w.size()) {
    case 1: return MaySpell(text, {w[0]});
    case 2: return MaySpell(text, {w[0], w[1]});
    case 3: return MaySpell(text, {w[0], w[1], w[2]});
    default: return MaySpell(text, {w[0], w[1], w[2], w[3]});
  }
}

// A text, parsed once when first needed.
struct Text {
  std::string_view text;
  std::optional<decltype(yaml::Parse(text))> docs;
  const decltype(yaml::Parse(text))& parsed() {
    if (!docs) docs.emplace(yaml::Parse(text));
    return *docs;
  }
};

// MaySpell of `words` against the references: the plain search when the
// text has no backslash, else at least it and what the parsed scalars hold.
void check(Text& t, const std::vector<std::string_view>& words) {
  const std::string_view text = t.text;
  const bool may = maySpell(text, words);
  bool literal = false;
  for (auto w : words) literal = literal || holds(text, w);
  if (text.find('\\') == std::string_view::npos) {
    if (may != literal) std::abort();
    return;
  }
  if (literal && !may) std::abort();
  if (may) return;
  const auto& docs = t.parsed();
  if (!docs) return;
  for (const auto& d : *docs)
    for (auto w : words)
      if (spells(d.root, w)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  Text whole{input, {}};
  check(whole, {"ab"});
  check(whole, {"ab", "cde", "f"});
  check(whole, {"presubmits", "postsubmits", "periodics"});
  check(whole, {"releases"});
  check(whole, {"fluxcd.io"});
  // A head of the input names the words: their count, then each one's length
  // and bytes.
  if (input.empty()) return 0;
  const size_t count = size_t(uint8_t(input[0])) % 4 + 1;
  std::vector<std::string_view> words;
  size_t at = 1;
  for (size_t k = 0; k < count && at < input.size(); ++k) {
    const size_t n = std::min(size_t(uint8_t(input[at])) % 13, input.size() - at - 1);
    words.push_back(input.substr(at + 1, n));
    at += 1 + n;
  }
  // The words hold no white space (a folded line break gives it, and past
  // ASCII a line break or a byte order mark may stand) and no single quote
  // (a doubled one gives it in a single-quoted scalar), as the crawlers' do.
  for (auto w : words)
    for (char c : w)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || static_cast<unsigned char>(c) >= 0x80)
        return 0;
  Text rest{input.substr(at), {}};
  if (words.size() == count) check(rest, words);
  return 0;
}
