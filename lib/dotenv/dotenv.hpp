#pragma once
// Dotenv files: one NAME=value per line, as shells and container tools
// write them.
//
//   # comment
//   export NAME=value          "export " is allowed and ignored
//   PLAIN=a b  # note          unquoted: trimmed, " #" starts a comment
//   SINGLE='kept $as is'       single quotes: literal
//   DOUBLE="line\nnext \"q\""  double quotes: \n \r \t \" \\ \$ escapes, may span lines
//
// Values are not expanded: "$OTHER" stays as written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::dotenv {

/// The variables of `text` in file order (a later duplicate stays listed).
/// An error names the line: "line %d: %s".
Result<std::vector<std::pair<std::string, std::string>>> Parse(std::string_view text);

/// Parse of a file's content; errors name the file.
Result<std::vector<std::pair<std::string, std::string>>> ReadFile(const std::string& path);

}  // namespace korvatine::dotenv
