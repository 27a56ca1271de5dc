#pragma once
// Go's unicode package predicates and single-rune case mappings, on code points.

#include <string>
#include <string_view>
#include <vector>

namespace korvatine::tmpl::runes {

bool isLetter(char32_t r);
bool isDigit(char32_t r);   // decimal digits (Nd)
bool isNumber(char32_t r);  // any number (N*)
bool isUpper(char32_t r);
bool isLower(char32_t r);
bool isTitle(char32_t r);
bool isSpace(char32_t r);  // unicode.IsSpace
bool isPunct(char32_t r);
bool isPrint(char32_t r);
char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);
char32_t toTitle(char32_t r);

/// UTF-8 decoding into runes (invalid bytes become U+FFFD) and back.
std::vector<char32_t> decode(std::string_view s);
std::string encode(const std::vector<char32_t>& rs);
void append(std::string& out, char32_t r);

}  // namespace korvatine::tmpl::runes
