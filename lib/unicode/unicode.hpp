#pragma once
// Unicode helpers on UTF-8 text: decoding, printability as Go's
// unicode.IsPrint defines it, terminal display width, title case.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvatine::unicode {

/// The replacement rune that invalid UTF-8 decodes to.
constexpr char32_t kRuneError = 0xFFFD;

/// Decodes one rune at `s[pos]`; sets `size` to the bytes used (1 for an invalid
/// byte, which yields kRuneError). `pos` must be inside `s`.
char32_t decodeRune(std::string_view s, size_t pos, size_t& size);

/// Appends the UTF-8 encoding of `r` to `out`.
void appendRune(std::string& out, char32_t r);

/// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
/// ASCII space.
bool isPrint(char32_t r);

/// Number of runes in `s` (an invalid byte counts as one).
size_t runeCount(std::string_view s);

/// Display width in terminal cells (wide East Asian characters count 2,
/// combining marks and control characters 0).
size_t displayWidth(std::string_view s);

/// Go's strings.ToTitle: every letter mapped to its title case.
std::string toTitle(std::string_view s);

/// Go's strings.ToUpper and strings.ToLower for any script.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

/// True when `s` is valid UTF-8.
bool validUTF8(std::string_view s);

}  // namespace korvatine::unicode
