// Reading the lines of a .tool-versions text (kept apart so that it builds
// on its own for fuzzing).

#include "pkg/plugins/utils/toolversions/toolversions.hpp"

namespace korvatine::plugins::utils::toolversions {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

Result<std::vector<Entry>> Parse(std::string_view text) {
  std::vector<Entry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - pos > kMaxLineLength) return fail("bufio.Scanner: token too long");
    // The fields of the line.
    std::vector<std::pair<size_t, size_t>> fields;
    for (size_t i = pos; i < end;) {
      while (i < end && isSpace(text[i])) ++i;
      if (i >= end) break;
      size_t b = i;
      while (i < end && !isSpace(text[i])) ++i;
      fields.emplace_back(b, i);
    }
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (fields.size() != 2 || text[fields[0].first] == '#') continue;
    Entry e;
    e.Key = std::string(text.substr(fields[0].first, fields[0].second - fields[0].first));
    e.Value = std::string(text.substr(fields[1].first, fields[1].second - fields[1].first));
    e.valueBegin = fields[1].first;
    e.valueEnd = fields[1].second;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace korvatine::plugins::utils::toolversions
