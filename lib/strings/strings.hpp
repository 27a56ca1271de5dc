#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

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

/// `s` without the leading and trailing bytes that are in `cutset` (Go's
/// strings.Trim for ASCII cut sets).
inline std::string Trim(std::string_view s, std::string_view cutset) {
  size_t b = s.find_first_not_of(cutset);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(cutset) - b + 1));
}

/// Go's strings.Split with a non-empty separator: the parts between the
/// separators, one more than there are separators.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

/// `s` with every occurrence of a non-empty `from` replaced by `to`, left to right.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);

/// Go's strings.Fields: the words of `s` between runs of white space (ASCII
/// and Unicode spaces in UTF-8); none for a text of only white space.
std::vector<std::string> Fields(std::string_view s);

/// Go's strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False.
/// Other texts fail with `strconv.ParseBool: parsing "x": invalid syntax`.
Result<bool> ParseBool(std::string_view s);

/// `s` with the ASCII capitals in lower case.
std::string ToLowerASCII(std::string_view s);

/// Go's strconv.ParseInt(s, 10, 64): an optional sign and decimal digits.
/// Errors read `strconv.ParseInt: parsing "x": invalid syntax` and
/// `strconv.ParseInt: parsing "x": value out of range`.
Result<std::int64_t> ParseInt(std::string_view s);

/// `s` as exactly one POSIX shell word: single-quoted, each inner quote
/// written as '\''.
inline std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace korvatine::strings
