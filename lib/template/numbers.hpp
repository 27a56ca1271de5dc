#pragma once
// Number syntax shared by the template parser and the function library.

#include <string_view>

namespace korvatine::tmpl {

/// Go's strconv rule for underscores in a number literal: only between
/// digits, or after a base prefix ("0x_1f"), never doubled or at the end.
bool underscoreOK(std::string_view s);

/// The base that the prefix of the unsigned literal `s` names, taken off `s`:
/// 2, 8 or 16 for "0b", "0o" or "0x" (either case) with more after them, 8
/// for another leading "0", 10 without a prefix.
int takeBasePrefix(std::string_view& s);

/// The value of `c` as a digit: 0 to 9, then 10 for "a" or "A" up to 35 for
/// "z" or "Z"; -1 for any other character.
int digitValue(char c);

}  // namespace korvatine::tmpl
