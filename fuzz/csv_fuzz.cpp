// The CSV reader and the record rewriter: reading never fails badly, an
// unchanged document writes back byte for byte, and a changed cell reads
// back as written while the other rows stay. Input: one byte of separator,
// one of comment character, then the CSV text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/csv/csv.hpp"
#include "lib/query/node.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2 || size > 8192) return 0;
  char32_t comma = bytes[0] < 0x80 ? bytes[0] : 0x2C;
  char32_t comment = bytes[1] < 0x80 ? bytes[1] : 0;
  std::string text(reinterpret_cast<const char*>(bytes + 2), size - 2);
  auto doc = query::ParseCSV(text, comma, comment);
  if (!doc) return 0;
  auto same = (*doc)->Write();
  if (!same || *same != text) std::abort();
  const auto& rows = (*doc)->root->items;
  if (rows.empty() || rows[0]->members.empty()) return 0;
  std::string column = rows[0]->members[0].first;
  const std::string value = (comment != 0 ? csv::Encode(comment) : std::string(" ")) + "new, \"cell\"\n";
  rows[0]->member(column)->setString(value);  // the cell a put would change
  auto out = (*doc)->Write();
  if (!out) std::abort();
  auto again = query::ParseCSV(*out, comma, comment);
  if (!again) std::abort();
  const auto& rows2 = (*again)->root->items;
  if (rows2.size() != rows.size()) std::abort();
  if (query::Print(*rows2[0]->member(column)) != value) std::abort();
  for (size_t i = 1; i < rows.size(); ++i)
    if (query::Print(*rows[i]) != query::Print(*rows2[i])) std::abort();
  return 0;
}
