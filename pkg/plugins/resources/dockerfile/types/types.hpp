#pragma once
// What the dockerfile resource asks of a Dockerfile parser, whichever way it
// reads the text (line by line, or as a syntax tree).

#include <map>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::plugins::resources::dockerfile::types {

/// One rewritten line.
struct LineDiff {
  std::string Original;  ///< the line before
  std::string New;       ///< the line after
};

/// The rewritten lines by line number (the parser says from where it counts).
using ChangedLines = std::map<int, LineDiff>;

/// The resource's `instruction` key as the manifest gives it: a text or a map.
using Instruction = Value;

/// What ReplaceInstructions gives back.
struct Replacement {
  std::string Content;  ///< the new text of the Dockerfile
  ChangedLines Lines;   ///< empty when nothing changed
};

/// Finds, reads and rewrites one instruction of a Dockerfile text. Parsers
/// keep no state between calls; a stage is named by its alias, "" for all.
class DockerfileParser {
 public:
  virtual ~DockerfileParser() = default;
  /// Whether the instruction is present in the stage; never fails.
  virtual bool FindInstruction(std::string_view content, const std::string& stage) const = 0;
  /// The instruction's value in the stage; "" when there is none.
  virtual std::string GetInstruction(std::string_view content, const std::string& stage) const = 0;
  /// The text with the instruction set to `value`; fails, changing nothing,
  /// when the instruction is not there.
  virtual Result<Replacement> ReplaceInstructions(std::string_view content, const std::string& value,
                                                  const std::string& stage) const = 0;
};

}  // namespace korvatine::plugins::resources::dockerfile::types
