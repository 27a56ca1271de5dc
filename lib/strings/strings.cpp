#include "lib/strings/strings.hpp"

#include <limits>

#include "lib/format/format.hpp"

namespace korvatine::strings {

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
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
    int d = c - '0';
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
    if (!overflow) v = v * 10 - d;
  }
  if (overflow || (!negative && v == std::numeric_limits<std::int64_t>::min()))
    return fail(format("strconv.ParseInt: parsing %q: value out of range", s));
  return negative ? v : -v;
}

}  // namespace korvatine::strings
