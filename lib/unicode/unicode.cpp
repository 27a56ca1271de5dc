#include "lib/unicode/unicode.hpp"

#include <utf8proc.h>

namespace korvatine::unicode {

char32_t decodeRune(std::string_view s, size_t pos, size_t& size) {
  utf8proc_int32_t r = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &r);
  if (n <= 0 || r < 0) {
    size = 1;
    return kRuneError;
  }
  size = static_cast<size_t>(n);
  return static_cast<char32_t>(r);
}

void appendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  if (n <= 0) {
    n = utf8proc_encode_char(kRuneError, buf);
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool isPrint(char32_t r) {
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t sz;
    decodeRune(s, i, sz);
    i += sz;
  }
  return n;
}

size_t displayWidth(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    size_t sz;
    char32_t r = decodeRune(s, i, sz);
    i += sz;
    int cw = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
    if (cw > 0) w += static_cast<size_t>(cw);
  }
  return w;
}

namespace {
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII maps to ASCII: no decoding for the texts most keys are made of.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(static_cast<char>(f(static_cast<unsigned char>(s[i]))));
      ++i;
      continue;
    }
    size_t sz;
    char32_t r = decodeRune(s, i, sz);
    if (r == kRuneError && sz == 1) {
      out.push_back(s[i]);
    } else {
      appendRune(out, static_cast<char32_t>(f(static_cast<utf8proc_int32_t>(r))));
    }
    i += sz;
  }
  return out;
}
}  // namespace

std::string toTitle(std::string_view s) { return mapRunes(s, utf8proc_totitle); }
std::string toUpper(std::string_view s) { return mapRunes(s, utf8proc_toupper); }
std::string toLower(std::string_view s) { return mapRunes(s, utf8proc_tolower); }

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t sz;
    char32_t r = decodeRune(s, i, sz);
    if (r == kRuneError && sz == 1) return false;
    i += sz;
  }
  return true;
}

}  // namespace korvatine::unicode
