#pragma once
// Number syntax shared by the template parser and the function library.

#include <string_view>

namespace korvatine::tmpl {

/// Go's strconv rule for underscores in a number literal: only between
/// digits, or after a base prefix ("0x_1f"), never doubled or at the end.
bool underscoreOK(std::string_view s);

}  // namespace korvatine::tmpl
