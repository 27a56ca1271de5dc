#pragma once
// Dockerfiles read as a list of instructions whose every argument keeps the
// byte range it was read from, so that an edit replaces one argument and
// every other byte of the file (comments, blank lines, parser directives,
// continuations, here-documents, line ends) stays as it was.
//
// What is read:
// - parser directives ("# syntax=...", "# escape=`", "# check=...") on the
//   lines before anything else; the first other line ends them, and an
//   unknown directive is a comment;
// - comment lines ("#" first on the line), also inside a continued
//   instruction, and blank lines;
// - lines ending in the escape character (then blanks) continued on the next;
// - leading "--name=value" flags of FROM, RUN, COPY, ADD and HEALTHCHECK;
// - the list form (a JSON array of strings) of RUN, CMD, ENTRYPOINT, SHELL,
//   ADD, COPY, VOLUME and HEALTHCHECK CMD;
// - ENV and LABEL pairs, "name=value ..." or "name value", with quotes;
// - ONBUILD with its one nested instruction;
// - here-documents ("<<EOF", "<<-EOF", "<<'EOF'", "<<\"EOF\"") of RUN, COPY
//   and ADD, whose bodies follow the instruction's last line.
//
// The parser is a loop over lines: no recursion depends on the input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::dockerfile {

/// Byte range [begin, end) in the text that was parsed.
struct Range {
  size_t begin = 0;
  size_t end = 0;
};

/// A parser directive at the top of the file.
struct Directive {
  std::string name;  ///< lower case: "syntax", "escape" or "check"
  std::string value;
  size_t line = 0;  ///< from 0
};

/// A comment line, with its "#".
struct Comment {
  std::string text;
  size_t line = 0;
};

/// How an argument is read, which decides how a new value is written there.
enum class ArgKind {
  Word,     ///< a word with optional quotes and escapes (FROM, EXPOSE, COPY ...)
  NameValue,  ///< an ARG word, NAME or NAME=value (the value may be quoted)
  Command,  ///< the rest of the line as written (plain RUN, CMD, WORKDIR, USER ...)
  Element,  ///< an element of the list form, a JSON string
  Key,      ///< the name of an ENV or LABEL pair
  Value,    ///< the value of a "name=value" pair
  LineValue,  ///< the value of a "name value" pair: the rest of the line
  Separator,  ///< "=" of a "name=value" pair, empty for "name value"
};

/// One argument: its meaning and where it was read from.
struct Argument {
  ArgKind kind = ArgKind::Word;
  /// The text as the instruction means it: quotes and the escapes of quotes,
  /// blanks and the escape character resolved (Word, NameValue, Key, Value,
  /// LineValue), JSON escapes decoded (Element), continuations removed
  /// (Command). Variables are not expanded.
  std::string text;
  /// The bytes read, quotes included; an empty range for a missing separator.
  Range range;
};

/// A leading flag such as --platform=linux/amd64, as written.
struct Flag {
  std::string text;
  Range range;
};

/// A here-document of RUN, COPY or ADD.
struct Heredoc {
  std::string name;        ///< the delimiter word, without quotes
  bool stripTabs = false;  ///< "<<-": leading tabs of the body are dropped
  bool quoted = false;     ///< the delimiter was quoted: no expansion in the body
  std::string body;        ///< the lines between marker and delimiter, each with "\n"
  Range bodyRange;         ///< the body's bytes, up to the delimiter line
};

struct Instruction {
  std::string keyword;  ///< lower case
  std::vector<Flag> flags;
  std::vector<Argument> args;
  /// True when the arguments were written in the list form.
  bool listForm = false;
  std::vector<Heredoc> heredocs;
  /// For ONBUILD, its one nested instruction (which has no ONBUILD of its own).
  std::vector<Instruction> nested;
  /// The instruction's bytes, from its keyword to the end of its last line
  /// (delimiter lines of here-documents included, line end excluded).
  Range range;
  size_t line = 0;     ///< first line, from 0
  size_t endLine = 0;  ///< last line, from 0
};

struct Document {
  std::vector<Directive> directives;
  char escape = '\\';
  std::vector<Comment> comments;
  std::vector<Instruction> instructions;
};

/// Reads a Dockerfile. Fails on an invalid escape directive, a directive
/// given twice, ENV or LABEL pairs that do not read as pairs, ONBUILD
/// without an instruction or with ONBUILD in it, and a here-document whose
/// delimiter never comes.
Result<Document> Parse(std::string_view text);

/// `text` (which `doc` was read from) with argument `arg` of top-level
/// instruction `ins` set to `value`; every byte outside that argument's range
/// stays. The value is written as the argument's form needs it: a JSON
/// string in the list form, quotes where a word needs them (kept when the old
/// word was quoted), the command as given. Fails, changing nothing, when the
/// value cannot be written there (a line break outside the list form, a pair
/// name with blanks or "=", a separator), or when the result would not read
/// back as the same instructions with only that argument changed.
Result<std::string> SetArgument(std::string_view text, const Document& doc, size_t ins, size_t arg,
                                std::string_view value);

}  // namespace korvatine::dockerfile
