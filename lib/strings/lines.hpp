#pragma once
// Lines as CommonMark counts them: a line ends at a line feed, a carriage
// return, or a carriage return and line feed together.

#include <string_view>
#include <vector>

namespace korvatine::strings {

/// The lines of `s` (views into it) without their endings; the text after
/// the last ending is the last line, "" when `s` ends with one.
inline std::vector<std::string_view> SplitMarkdownLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\n' || s[i] == '\r') {
      lines.push_back(s.substr(start, i - start));
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') i++;
      start = i + 1;
    }
  }
  lines.push_back(s.substr(start));
  return lines;
}

}  // namespace korvatine::strings
