#pragma once
// The line-based Dockerfile parser: finds, reads and rewrites the lines of one
// keyword (FROM, ARG, ENV or LABEL) that a matcher selects, stage by stage,
// without a syntax tree. A line it does not rewrite keeps its bytes, its
// line end included.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/plugins/resources/dockerfile/simpletextparser/keywords/keywords.hpp"
#include "pkg/plugins/resources/dockerfile/types/types.hpp"

namespace korvatine::plugins::resources::dockerfile::simpletextparser {

/// One line of a text: without its line end ("\n", "\r\n", a "\r" ending the
/// text, or nothing for a last line without one). Lines have no length limit.
struct Line {
  std::string_view text;
  std::string_view end;
};
/// The lines of `content`, as a line scanner reads them.
std::vector<Line> splitLines(std::string_view content);

/// The value found in one stage, kept by GetInstruction.
struct stageValue {
  std::string StageName;  ///< the alias, or the stage's index in decimal
  std::string Value;
};

class SimpleTextDockerfileParser : public types::DockerfileParser {
 public:
  /// Built from the instruction map: "keyword", "matcher" and optionally
  /// "ignoreUnsetValue" (keys compared exactly); other keys only warn.
  static Result<SimpleTextDockerfileParser> New(std::map<std::string, std::string> instruction);

  /// Whether a line of the stage matches; logs the first one found.
  bool FindInstruction(std::string_view content, const std::string& stage) const override;
  /// The value of the last matching line of the stage; "" when none.
  std::string GetInstruction(std::string_view content, const std::string& stage) const override;
  /// Every matching line of the stage rewritten with `value`, lines counted
  /// from 1. Unchanged lines keep their bytes; fails when no line matches
  /// or when the value holds a line break.
  Result<types::Replacement> ReplaceInstructions(std::string_view content, const std::string& value,
                                                 const std::string& stage) const override;
  /// The tokens of every matching line, stages not followed; lines whose
  /// tokens fail are left out.
  std::vector<keywords::Tokens> GetInstructionTokens(std::string_view content) const;
  /// The tokens of every FROM line that does not build on an earlier stage.
  std::vector<keywords::FromToken> GetImages(std::string_view content) const;

  std::string Keyword;
  std::string Matcher;
  /// Not read: the operations take the stage as an argument.
  std::string Stage;
  std::optional<bool> IgnoreUnsetValue;
  /// From the keyword table; never null after New.
  const keywords::Logic* KeywordLogic = nullptr;

 private:
  /// Whether a line of the stage matches, and the first such line.
  std::pair<bool, std::string> hasMatch(std::string_view content, const std::string& stage) const;
  bool isEffectivelyMatching(std::string_view line) const;
  Status setKeywordLogic();
};

/// The constructor under its long name.
inline Result<SimpleTextDockerfileParser> NewSimpleTextDockerfileParser(std::map<std::string, std::string> instruction) {
  return SimpleTextDockerfileParser::New(std::move(instruction));
}

}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser
