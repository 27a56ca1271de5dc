#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvatine::strings {

// The parts with `sep` between each two of them.
inline std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// `s` without leading and trailing ASCII white space (Go's strings.TrimSpace
// for ASCII text).
inline std::string TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

}  // namespace korvatine::strings
