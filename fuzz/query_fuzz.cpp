// JSON documents and selectors of the three generations: reading never fails
// badly, an unchanged document writes back byte for byte, and a successful
// put writes a document that reads back with the new value at the selector.
// Input: "selector\njson text".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/query/node.hpp"
#include "lib/query/selector.hpp"
#include "lib/unicode/unicode.hpp"

using namespace korvatine;

namespace {

bool validUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    if (unicode::decodeRune(s, i, size) == unicode::kRuneError && size == 1) return false;
    i += size;
  }
  return true;
}

void check(const std::string& selector, const std::string& text, int generation) {
  auto doc = query::ParseJSON(text);
  if (!doc) return;
  auto same = (*doc)->Write();
  if (!same || *same != text) std::abort();
  const auto& root = (*doc)->root;
  switch (generation) {
    case 1:
      (void)query::Select(root, selector);
      (void)query::SelectMultiple(root, selector);
      if (!query::Put(root, selector, "fuzz\"\n<&>")) return;
      break;
    case 2:
      (void)query::SelectV2(root, selector);
      if (!query::PutV2(root, selector, "fuzz\"\n<&>")) return;
      break;
    default:
      (void)query::QueryV3(root, selector);
      if (!query::ModifyV3(root, selector, "fuzz\"\n<&>")) return;
  }
  auto out = (*doc)->Write();
  if (!out) std::abort();  // a put into a JSON document always writes
  auto again = query::ParseJSON(*out);
  if (!again) std::abort();
  // Keys that are no UTF-8 are written with U+FFFD and cannot be found again by their bytes.
  if (!validUTF8(selector)) return;
  auto found = generation == 3 ? query::QueryV3((*again)->root, selector) : query::SelectMultiple((*again)->root, selector);
  if (!found) {
    // A put whose wildcard matched nothing changed nothing.
    if (*out != text) std::abort();
    return;
  }
  for (const auto& n : *found)
    if (query::Print(*n) != "fuzz\"\n<&>") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 8192) return 0;
  std::string input(reinterpret_cast<const char*>(bytes), size);
  size_t nl = input.find('\n');
  std::string selector = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);
  (void)query::ParseV1(selector);
  (void)query::ParseV3(selector);
  for (int g = 1; g <= 3; ++g) check(selector, text, g);
  return 0;
}
