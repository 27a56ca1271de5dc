/*
 * Splits, replaces and parses text byte by byte, on std::string_view input and without locale.
 * Fields finds its word borders through spaceAt, which recognizes white space in UTF-8; the other
 * functions stand alone. The two parsers report bad text as a failed Result whose message quotes
 * the input.
 */
#include "lib/strings/strings.hpp"

#include <limits>

#include "lib/format/format.hpp"

namespace korvatine::strings {

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  // pos is where the current part begins. The last part is added even when empty, so "a\n" split
  // at "\n" gives "a" and "", and an empty text gives one empty part.
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

namespace {

// The length of the white space character at `s[i]`, 0 when there is none.
// Bytes that are no valid UTF-8 are never white space.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  // Reads past the end as 0, which matches no byte tested below, so a sequence cut off by the end
  // of the text is not white space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    unsigned char d = at(2);  // U+2000-200A, U+2028, U+2029, U+202F
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) {
      // start is npos between words. Stepping one byte at a time through a longer character is
      // fine, since its continuation bytes never match in spaceAt.
      if (start == std::string_view::npos) start = i;
      ++i;
      continue;
    }
    if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
    start = std::string_view::npos;
    i += n;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return fail(format("strconv.ParseBool: parsing %q: invalid syntax", s));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty from would be found at every position, and the loop below would never end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips the inserted text so that it is not searched again: "aaa" with "a" to "aa" moves pos
    // through 2, 4 and 6 and stops.
    pos += to.size();
  }
  return s;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::int64_t> ParseInt(std::string_view s) {
  auto syntax = [&] { return fail(format("strconv.ParseInt: parsing %q: invalid syntax", s)); };
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return syntax();
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t v = 0;
  // Overflow is only noted, so a bad character later in the text still gives the syntax error.
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
    int d = c - '0';
    // Division truncates toward zero, so this is the exact limit: at v = -922337203685477580 a
    // digit 8 still fits and gives the minimum, while a 9 overflows.
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
    if (!overflow) v = v * 10 - d;
  }
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out of
  // range.
  if (overflow || (!negative && v == std::numeric_limits<std::int64_t>::min()))
    return fail(format("strconv.ParseInt: parsing %q: value out of range", s));
  return negative ? v : -v;
}

}  // namespace korvatine::strings
