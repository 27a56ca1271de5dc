#pragma once
// CSV text as Go's encoding/csv reads and writes it: double quotes around
// fields, doubled quotes inside, fields may span lines, comment lines and
// empty lines skipped, every record as long as the first. The reader also
// gives the byte range of every line it skipped and every record it read,
// so an editor can rewrite single records and keep everything else.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::csv {

struct Options {
  char32_t comma = ',';
  /// Lines that begin with it are comments; 0 for none.
  char32_t comment = '#';
  /// Every record must have as many fields as the first.
  bool sameFieldCount = true;
};

/// A record, a comment line or an empty line, with its bytes [begin, end)
/// (line ending included) and the line on which it starts (from 1).
struct Unit {
  enum class Kind { Record, Comment, Empty };
  Kind kind = Kind::Record;
  std::vector<std::string> fields;
  size_t begin = 0, end = 0;
  size_t line = 0;
  /// The line ending the unit ends with: "\n", "\r\n" or "" at the end of the text.
  std::string_view ending;
};

/// Every unit of `text` in order; a syntax error reads like Go's
/// ("parse error on line 2, column 4: bare \" in non-quoted field",
/// "record on line 3: wrong number of fields").
Result<std::vector<Unit>> Read(std::string_view text, const Options& options = {});

/// One record as the writer puts it, without a line ending: a field is quoted
/// when it holds the separator, a quote or a line break, or begins with white
/// space; the first field also when it begins with the comment character, so
/// that the record never reads back as a comment.
std::string FormatRecord(const std::vector<std::string>& fields, char32_t comma = ',', char32_t comment = 0);

/// The character as UTF-8 text.
std::string Encode(char32_t c);

}  // namespace korvatine::csv
