#pragma once
// systemd unit files read as an ordered list of options, each with the byte
// range of its value in the text, so that an edit replaces only values and
// every comment, blank line and the layout stay.
//
// Syntax: "[Section]" headers, "name=value" lines with blanks around name
// and value removed, comment lines beginning with "#" or ";", a value ending
// in a backslash continued on the next line (the value then keeps the
// backslash and the line break), at most kMaxLineLength bytes per line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::unitfile {

inline constexpr size_t kMaxLineLength = 2048;

struct Option {
  std::string section;
  std::string name;
  std::string value;
  size_t valueBegin = 0;  ///< byte range of the value in the text
  size_t valueEnd = 0;
};

/// The options of a unit file in file order.
Result<std::vector<Option>> Read(std::string_view text);

/// One value replacement: the option at `index` of Read's list gets `value`.
struct Edit {
  size_t index;
  std::string value;
};

/// `text` with the values replaced. Fails on a value holding a line break,
/// which would turn into lines of its own.
Result<std::string> Apply(std::string_view text, const std::vector<Option>& options, std::vector<Edit> edits);

}  // namespace korvatine::unitfile
