#pragma once
// The position parser of the dockerfile resource: an `instruction` text such
// as FROM[0][0] or ENV[1][4] names the keyword, the index of the instruction
// among those of that keyword (from 0) and the index of its argument (from
// 0). The Dockerfile is read by lib/dockerfile; an edit rewrites only the
// bytes of that one argument, so comments, blank lines, parser directives,
// continuations and here-documents stay as they were.
//
// Arguments, as positions count them: FROM has the image, then AS and the
// alias; ENV and LABEL three per pair (name, value, and "=" or "" for the
// form "name value"); ARG one per word; the list form one per element; a
// plain RUN, CMD, ENTRYPOINT or SHELL one, the whole command. Instructions
// inside ONBUILD are not counted.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/dockerfile/dockerfile.hpp"
#include "lib/errors/errors.hpp"
#include "pkg/plugins/resources/dockerfile/types/types.hpp"

namespace korvatine::plugins::resources::dockerfile::mobyparser {

/// The parts of a position text.
struct PositionKeys {
  std::string keyword;
  size_t instruction = 0;
  size_t element = 0;
};

/// True when `position` ends in two bracket pairs of digits (maybe none).
bool isPositionKeys(const std::string& position);

/// The keyword and indexes of `position`; a text without the two bracket
/// pairs is its keyword with both indexes 0. A pair without digits or a
/// number too large fails, after logging "err - <reason>" at error level.
Result<PositionKeys> getPositionKeys(const std::string& position);

/// Where the addressed argument is: the instruction's index in the document
/// and the argument's previous text.
struct Found {
  bool found = false;
  size_t instruction = 0;
  size_t element = 0;
  std::string previous;
};

/// Finds argument `element` of instruction `instruction` of `keyword`
/// (ignoring case) among the top-level instructions. An instruction with
/// too few arguments is not found; the next one is never taken in its place.
Found locate(const ::korvatine::dockerfile::Document& doc, const PositionKeys& keys);

/// `text` with the argument at `keys` set to `value`: found or not, the
/// previous text, and the new text (the old one, byte for byte, when not
/// found or already `value`). Fails when the value cannot be written there.
struct Replaced {
  bool found = false;
  std::string previous;
  std::string content;
};
Result<Replaced> replace(std::string_view text, const ::korvatine::dockerfile::Document& doc,
                         const PositionKeys& keys, const std::string& value);

/// The lines (from 0) whose text differs between `before` and `after`, the
/// lines of the changed block paired from its first line.
types::ChangedLines changedLines(std::string_view before, std::string_view after);

class MobyParser : public types::DockerfileParser {
 public:
  MobyParser(std::string instruction, std::string value)
      : Instruction(std::move(instruction)), Value(std::move(value)) {}

  /// The position text.
  std::string Instruction;
  /// The value a condition expects; "" when any text will do.
  std::string Value;

  /// True when the argument exists and, with a Value, holds it. The stage
  /// plays no part; errors are logged and answer false.
  bool FindInstruction(std::string_view content, const std::string& stage) const override;
  /// Always "", with a warning: positions are for conditions and targets.
  std::string GetInstruction(std::string_view content, const std::string& stage) const override;
  /// The content with the argument set to `value`; unchanged, with no
  /// changed lines, when it already holds it.
  Result<types::Replacement> ReplaceInstructions(std::string_view content, const std::string& value,
                                                 const std::string& stage) const override;
  /// The position and the expected value.
  std::string String() const { return Instruction + " " + Value; }
};

}  // namespace korvatine::plugins::resources::dockerfile::mobyparser
