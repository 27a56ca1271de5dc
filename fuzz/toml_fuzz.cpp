// TOML documents: reading never fails badly, an unchanged document writes
// back byte for byte, and a written document always reads back with the new
// value at the selector. Input: "selector\ntoml text".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/query/node.hpp"
#include "lib/query/selector.hpp"
#include "lib/unicode/unicode.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 8192) return 0;
  std::string input(reinterpret_cast<const char*>(bytes), size);
  size_t nl = input.find('\n');
  std::string selector = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);
  auto doc = query::ParseTOML(text);
  if (!doc) return 0;
  auto same = (*doc)->Write();
  if (!same || *same != text) std::abort();
  if (!query::Put((*doc)->root, selector, "v'\"\n")) return 0;
  auto out = (*doc)->Write();
  if (!out) return 0;  // the writer refuses edits it cannot make valid
  auto again = query::ParseTOML(*out);
  if (!again) std::abort();
  // Keys that are no UTF-8 are written with U+FFFD and cannot be found again by their bytes.
  for (size_t i = 0; i < selector.size();) {
    size_t n = 1;
    if (unicode::decodeRune(selector, i, n) == unicode::kRuneError && n == 1) return 0;
    i += n;
  }
  auto found = query::SelectMultiple((*again)->root, selector);
  if (!found) {
    // A put whose wildcard matched nothing changed nothing.
    if (*out != text) std::abort();
    return 0;
  }
  for (const auto& n : *found)
    if (query::Print(*n) != "v'\"\n") std::abort();
  return 0;
}
