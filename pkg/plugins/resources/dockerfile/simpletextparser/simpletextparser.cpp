// The line-based parser: construction, stages and the operations.

#include "pkg/plugins/resources/dockerfile/simpletextparser/simpletextparser.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::dockerfile::simpletextparser {

namespace result = ::korvatine::core::result;

// The lines are views into content, which must outlive them. Text and end of all lines, joined in
// order, give back content exactly. "A\r\nB" becomes {"A", "\r\n"} and {"B", ""}; an empty text
// has no lines, and a final "\n" does not open another one.
std::vector<Line> splitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? content.size() : nl;
    size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
    // At most one "\r" moves from the text to the line end. The test stop > pos comes first
    // because an empty first line has stop 0, and stop - 1 would then index outside the text.
    size_t textEnd = stop > pos && content[stop - 1] == '\r' ? stop - 1 : stop;
    lines.push_back(Line{content.substr(pos, textEnd - pos), content.substr(textEnd, next - textEnd)});
    pos = next;
  }
  return lines;
}

namespace {

// Follows the stages while the lines are read: every line that reads as a
// FROM line opens a stage named by its alias ("" without one).
struct StageTracker {
  std::string name;
  // Stays -1 for lines above the first FROM, such as a global ARG; the first FROM line makes it 0.
  int index = -1;
  // Call this on a line before considered(), so that a FROM line counts as part of the stage it
  // opens and not of the one before.
  void see(std::string_view line) {
    static const keywords::From from;
    // Tests for success, not for a name: an unnamed FROM also lands here, clears the name of the
    // previous stage and advances the index.
    if (auto alias = from.GetStageName(line)) {
      name = *alias;
      ++index;
    }
  }
  // An empty stage means the whole text; otherwise the alias must be equal, case included.
  bool considered(const std::string& stage) const { return stage.empty() || name == stage; }
};

}  // namespace

// The map is taken by value because each key is erased once it is used; what remains at the end is
// what the warning lists. The keyword is resolved before the matcher is looked for, so with both
// at fault the keyword error is the one returned.
Result<SimpleTextDockerfileParser> SimpleTextDockerfileParser::New(std::map<std::string, std::string> instruction) {
  SimpleTextDockerfileParser p;
  auto keyword = instruction.find("keyword");
  if (keyword == instruction.end())
    return fail(format("cannot parse instruction: No key 'keyword' found in the instruction %v", instruction));
  p.Keyword = keyword->second;
  if (auto st = p.setKeywordLogic(); !st) return fail(st.error());
  // The erase ends the life of the iterator, so the value is copied into the parser beforehand.
  instruction.erase(keyword);

  auto matcher = instruction.find("matcher");
  if (matcher == instruction.end())
    return fail(format("cannot parse instruction: No key 'matcher' found in the instruction %v", instruction));
  p.Matcher = matcher->second;
  instruction.erase(matcher);

  if (auto ignore = instruction.find("ignoreUnsetValue"); ignore != instruction.end()) {
    auto b = strings::ParseBool(ignore->second);
    if (!b)
      return fail(format("cannot parse instruction: '%s' %q is not a valid boolean: %v", "ignoreUnsetValue",
                         ignore->second, b.error()));
    p.IgnoreUnsetValue = *b;
    instruction.erase(ignore);
  }
  if (!instruction.empty()) log::Warningf("Unused directives found for instruction: %v.", instruction);
  return p;
}

Status SimpleTextDockerfileParser::setKeywordLogic() {
  const auto& table = keywords::supportedKeywordsInitializers();
  // The look-up is in lower case, while Keyword keeps its spelling for messages. Tokenizing
  // ignores case by itself.
  auto row = table.find(strings::ToLowerASCII(Keyword));
  if (row == table.end())
    return fail(format("%s Unknown keyword %q provided for Dockerfile's instruction", result::FAILURE, Keyword));
  if (row->second == nullptr)
    return fail(format("%s Provided keyword %q not supported (yet). Feel free to open an issue explaining your "
                       "use-case to help adding the implementation",
                       result::FAILURE, Keyword));
  KeywordLogic = row->second;
  return {};
}

// With IgnoreUnsetValue on, a line whose name fits but whose value is empty is passed over: "ARG
// VERSION" no longer matches, "ARG VERSION=1" does. Unset and false behave alike.
bool SimpleTextDockerfileParser::isEffectivelyMatching(std::string_view line) const {
  if (!KeywordLogic->IsLineMatching(line, Matcher)) return false;
  if (!IgnoreUnsetValue.value_or(false)) return true;
  auto v = KeywordLogic->GetValue(line, Matcher);
  return v && !v->empty();
}

std::pair<bool, std::string> SimpleTextDockerfileParser::hasMatch(std::string_view content,
                                                                   const std::string& stage) const {
  StageTracker stages;
  for (const Line& l : splitLines(content)) {
    stages.see(l.text);
    // The line is copied into a string, so the result does not depend on content staying alive.
    if (stages.considered(stage) && isEffectivelyMatching(l.text)) return {true, std::string(l.text)};
  }
  return {false, ""};
}

bool SimpleTextDockerfileParser::FindInstruction(std::string_view content, const std::string& stage) const {
  auto [found, line] = hasMatch(content, stage);
  if (found) {
    log::Infof("%s Line %q found, matching the keyword %q and the matcher %q.", result::SUCCESS, line, Keyword,
               Matcher);
    return true;
  }
  log::Infof("%s No line found matching the keyword %q and the matcher %q.", result::FAILURE, Keyword, Matcher);
  return false;
}

std::string SimpleTextDockerfileParser::GetInstruction(std::string_view content, const std::string& stage) const {
  std::vector<stageValue> values;
  StageTracker stages;
  for (const Line& l : splitLines(content)) {
    stages.see(l.text);
    if (!stages.considered(stage) || !isEffectivelyMatching(l.text)) continue;
    auto v = KeywordLogic->GetValue(l.text, Matcher);
    if (!v) continue;
    // An unnamed stage goes by its index, so values from two unnamed stages stay separate entries.
    std::string name = stages.name.empty() ? std::to_string(stages.index) : stages.name;
    // A further match in the same stage overwrites the entry, so the last line wins: "ARG V=1"
    // followed by "ARG V=2" leaves one entry with "2".
    if (!values.empty() && values.back().StageName == name) values.back().Value = std::move(*v);
    else values.push_back(stageValue{std::move(name), std::move(*v)});
  }
  if (values.empty()) return "";
  if (stage.empty()) return values.back().Value;
  // Searched from the back, so that when two stages carry the same alias the later one decides.
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    if (it->StageName == stage) return it->Value;
  return "";
}

Result<types::Replacement> SimpleTextDockerfileParser::ReplaceInstructions(std::string_view content,
                                                                          const std::string& value,
                                                                          const std::string& stage) const {
  // A line break would split the instruction and leave the rest of the value as a line of its own.
  if (value.find_first_of("\r\n") != std::string::npos)
    return fail(format("cannot write %q into a Dockerfile line: the value holds a line break", value));
  // A first pass over the text, so that a missing match is an error before any output is built or
  // any change is logged.
  if (!hasMatch(content, stage).first)
    return fail(format("%s No line found matching the keyword %q and the matcher %q", result::FAILURE, Keyword,
                       Matcher));
  types::Replacement out;
  out.Content.reserve(content.size() + value.size());
  StageTracker stages;
  int number = 0;
  for (const Line& l : splitLines(content)) {
    ++number;
    stages.see(l.text);
    std::string_view text = l.text;
    // Declared outside the if because text may become a view of it, and that view is read by the
    // append at the end of the loop body.
    std::string replaced;
    if (stages.considered(stage) && isEffectivelyMatching(l.text)) {
      replaced = KeywordLogic->ReplaceLine(value, l.text, Matcher);
      // The comparison is with the whole line, not just its value. "from   alpine:3.17" set to
      // "3.17" comes back with single blanks and counts as a change. When each match is already as
      // wanted, the call succeeds with no line entries.
      if (replaced == l.text) {
        log::Infof("%s The line #%d, matched by the keyword %q and the matcher %q, is correctly set to %q.",
                   result::SUCCESS, number, Keyword, Matcher, l.text);
      } else {
        log::Infof("%s The line #%d, matched by the keyword %q and the matcher %q, is changed from %q to %q.",
                   result::ATTENTION, number, Keyword, Matcher, l.text, replaced);
        // The key is the line's number in the whole text, since lines of other stages and keywords
        // are counted too.
        out.Lines[number] = types::LineDiff{std::string(l.text), replaced};
        text = replaced;
      }
    }
    // Every line keeps its own line end, so an untouched file stays byte for byte.
    out.Content.append(text);
    out.Content.append(l.end);
  }
  return out;
}

std::vector<keywords::Tokens> SimpleTextDockerfileParser::GetInstructionTokens(std::string_view content) const {
  std::vector<keywords::Tokens> out;
  for (const Line& l : splitLines(content)) {
    // The same filter as in the other operations, so lines without a value are left out here too
    // when IgnoreUnsetValue is set.
    if (!isEffectivelyMatching(l.text)) continue;
    if (auto t = KeywordLogic->GetTokens(l.text)) out.push_back(std::move(*t));
  }
  return out;
}

// Works on FROM lines whatever Keyword, Matcher and IgnoreUnsetValue hold. For "FROM golang AS
// build" followed by "FROM build", the result is the golang line alone.
std::vector<keywords::FromToken> SimpleTextDockerfileParser::GetImages(std::string_view content) const {
  static const keywords::From from;
  std::vector<keywords::FromToken> out;
  std::vector<std::string> aliases;
  for (const Line& l : splitLines(content)) {
    auto t = from.getTokens(l.text);
    if (!t) continue;
    if (std::find(aliases.begin(), aliases.end(), t->Image) != aliases.end()) continue;
    // Recorded after the check above, so "FROM alpine AS alpine" does not hide itself, and before
    // the move below, which takes the alias out of t.
    if (!t->Alias.empty()) aliases.push_back(t->Alias);
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser
