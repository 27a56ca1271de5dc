/*
 * Classifies Unicode code points, maps their case and converts between UTF-8 text and vectors of
 * code points. Most category tests answer ASCII with range checks and send the rest through one
 * range-guarded utf8proc lookup. Printability and the UTF-8 work are delegated to the unicode
 * library. Nothing here keeps state, so calls can come in any order.
 */
#include "lib/template/runes.hpp"

#include <utf8proc.h>

#include "lib/unicode/unicode.hpp"

namespace korvatine::tmpl::runes {

namespace {

utf8proc_category_t cat(char32_t r) {
  // Past 0x7FFFFFFF the cast below would turn negative. Unassigned is in none of the sets tested
  // here, so such values answer false.
  if (r > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

}  // namespace

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  switch (cat(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return cat(r) == UTF8PROC_CATEGORY_ND;
}

// Wider than isDigit: U+00BD (one half) is category No, so it is a number but not a digit.
bool isNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  auto c = cat(r);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool isUpper(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  return cat(r) == UTF8PROC_CATEGORY_LU;
}

bool isLower(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z';
  return cat(r) == UTF8PROC_CATEGORY_LL;
}

// ASCII has no titlecase letters. U+01C5 is one, and isUpper and isLower both reject it.
bool isTitle(char32_t r) { return r >= 0x80 && cat(r) == UTF8PROC_CATEGORY_LT; }

// Listed by hand because categories would not do: tab and newline are control characters, not
// separators.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// Symbols are excluded, so '$' and '+' give false.
bool isPunct(char32_t r) {
  switch (cat(r)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO: return true;
    default: return false;
  }
}

bool isPrint(char32_t r) { return unicode::isPrint(r); }

char32_t toUpper(char32_t r) {
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t toLower(char32_t r) {
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t toTitle(char32_t r) {
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  // The byte count is enough room: "aé" reserves 3 and fills 2.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    out.push_back(unicode::decodeRune(s, i, n));
    i += n;
  }
  return out;
}

void append(std::string& out, char32_t r) { unicode::appendRune(out, r); }

std::string encode(const std::vector<char32_t>& rs) {
  std::string out;
  // Only a starting size, since non-ASCII runes take several bytes each.
  out.reserve(rs.size());
  for (char32_t r : rs) unicode::appendRune(out, r);
  return out;
}

}  // namespace korvatine::tmpl::runes
