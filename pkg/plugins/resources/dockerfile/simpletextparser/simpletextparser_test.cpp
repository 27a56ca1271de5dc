/*
 * Runs the line-based Dockerfile parser on small in-memory texts and compares what it finds,
 * reads, rewrites and logs. A parser is built from a keyword and a matcher, and the stage is
 * passed with each call, so one parser serves several stages in a test. The cases pin down line
 * splitting, stage selection, byte-for-byte line ends and the exact error and log texts. The
 * fixtures give matching lines different values where possible, so that a result shows which line
 * it came from.
 */
#include "pkg/plugins/resources/dockerfile/simpletextparser/simpletextparser.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::resources::dockerfile::simpletextparser {
namespace {

// A refused instruction is recorded as a failure without stopping the test: the caller then goes
// on with a default-constructed parser, so later failures in the same test may merely follow from
// this one.
SimpleTextDockerfileParser parser(std::map<std::string, std::string> instruction) {
  auto p = SimpleTextDockerfileParser::New(std::move(instruction));
  EXPECT_TRUE(p) << p.error().message();
  return p ? std::move(*p) : SimpleTextDockerfileParser{};
}

// ChangedLines is a std::map, so the numbers come out in ascending order and can be compared with
// a plain list.
std::vector<int> lineNumbers(const types::ChangedLines& lines) {
  std::vector<int> out;
  for (const auto& [n, d] : lines) out.push_back(n);
  return out;
}

// The first stage can be addressed by its alias, the second cannot. V differs between them, so
// reading "1" or "2" tells which stage answered.
const std::string kStages = "FROM node AS build\nARG V=1\nFROM alpine\nARG V=2\n";

// Text and end of the lines, put together again, give back the content, which rewriting relies on.
// A "\r" belongs to the end when it stands before "\n" or closes the text, but stays in the text
// in "a\rb". A final "\n" opens no further empty line, and empty content has no lines at all.
TEST(SplitLines, ReadsAsALineScannerWithoutALengthLimit) {
  const struct {
    std::string content;
    std::vector<std::pair<std::string, std::string>> lines;  // text, end
  } cases[] = {
      {"", {}},
      {"a", {{"a", ""}}},
      {"a\n", {{"a", "\n"}}},
      {"a\r\n\r\nb\r", {{"a", "\r\n"}, {"", "\r\n"}, {"b", "\r"}}},
      {"a\rb\n\n", {{"a\rb", "\n"}, {"", "\n"}}},
      {std::string(70000, 'x') + "\nlast", {{std::string(70000, 'x'), "\n"}, {"last", ""}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const Line& l : splitLines(c.content)) got.emplace_back(l.text, l.end);
    // The cut at 20 characters keeps the 70000-character case from flooding the failure message.
    EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
  }
}

// When several lines match, the last one gives the value: with no stage given, kStages yields "2"
// from its fourth line, not "1" from its second. An unknown stage yields an empty text, not an
// error.
TEST(SimpleTextParser, GetInstructionFollowsStages) {
  auto p = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  EXPECT_EQ(p.GetInstruction(kStages, ""), "2");
  EXPECT_EQ(p.GetInstruction(kStages, "build"), "1");
  EXPECT_EQ(p.GetInstruction(kStages, "other"), "");
  // Stages without an alias are named by their index, so lines of two such
  // stages are not merged; a FROM line of the stage itself belongs to it.
  const std::string unnamed = "ARG V=0\nFROM a\nARG V=1\nARG V=2\nFROM b\nFROM c AS c\nARG V=3\n";
  EXPECT_EQ(p.GetInstruction(unnamed, ""), "3");
  EXPECT_EQ(p.GetInstruction(unnamed, "c"), "3");
  EXPECT_EQ(p.GetInstruction(unnamed, "0"), "") << "a stage without an alias cannot be addressed";
  auto from = parser({{"keyword", "FROM"}, {"matcher", "c"}});
  // The image is written without a tag, and its value is read back with "latest" filled in.
  EXPECT_EQ(from.GetInstruction(unnamed, "c"), "c:latest");
}

// With a stage given, the ARG of the other stage must stay as it is; with "" both are rewritten.
// Line numbers start at 1 and count over the whole text, not within the stage.
TEST(SimpleTextParser, ReplaceInstructionsByStage) {
  auto p = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  auto r = p.ReplaceInstructions(kStages, "3", "build");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(lineNumbers(r->Lines), std::vector<int>{2});
  EXPECT_EQ(r->Lines.at(2).Original, "ARG V=1");
  EXPECT_EQ(r->Lines.at(2).New, "ARG V=3");
  EXPECT_EQ(r->Content, "FROM node AS build\nARG V=3\nFROM alpine\nARG V=2\n");
  r = p.ReplaceInstructions(kStages, "3", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(lineNumbers(r->Lines), (std::vector<int>{2, 4}));
  EXPECT_EQ(r->Content, "FROM node AS build\nARG V=3\nFROM alpine\nARG V=3\n");

  // Written as it is, this value would end the ARG line and add a RUN instruction of its own, so
  // it is refused before any text is returned. The message shows the break escaped to stay on one
  // line.
  auto broken = p.ReplaceInstructions(kStages, "3\nRUN x", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "cannot write \"3\\nRUN x\" into a Dockerfile line: the value holds a line break");

  // A stage that does not exist is reported like a missing line; the message does not mention the
  // stage.
  auto none = p.ReplaceInstructions(kStages, "3", "other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "✗ No line found matching the keyword \"ARG\" and the matcher \"V\"");
}

// Setting a value that is already there succeeds with no changed lines, which differs from finding
// no line, an error. The contents cover "\r\n", a blank line, a missing final line end and a lone
// "\r" at the end.
TEST(SimpleTextParser, ReplaceKeepsEveryLineEnd) {
  auto p = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  for (const std::string content : {"FROM a\r\nARG V=1\r\n\r\nARG V=1", "ARG V=1", "ARG V=1\n\n", "ARG V=1\r"}) {
    auto same = p.ReplaceInstructions(content, "1", "");
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->Lines.empty());
    EXPECT_EQ(same->Content, content) << "nothing to change: byte for byte";
  }
  auto r = p.ReplaceInstructions("FROM a\r\nARG V=1\r\n\r\nARG V=1", "2", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Content, "FROM a\r\nARG V=2\r\n\r\nARG V=2");
  EXPECT_EQ(lineNumbers(r->Lines), (std::vector<int>{2, 4}));
}

// The label line has 18 + 100000 characters, more than 65536, and stands before and after the ARG.
// A reader with a 64 KiB line limit would miss the ARG or cut the text behind it.
TEST(SimpleTextParser, LinesOverSixtyFourKibibytes) {
  const std::string longLine = "LABEL description=" + std::string(100000, 'd');
  const std::string content = longLine + "\nARG V=1\n" + longLine;
  auto p = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  EXPECT_TRUE(p.FindInstruction(content, ""));
  EXPECT_EQ(p.GetInstruction(content, ""), "1");
  auto r = p.ReplaceInstructions(content, "2", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Content, longLine + "\nARG V=2\n" + longLine);
  EXPECT_EQ(lineNumbers(r->Lines), std::vector<int>{2});
  auto label = parser({{"keyword", "LABEL"}, {"matcher", "description"}});
  // The size is that of one label's value: the 18-character prefix is left off, and the two label
  // lines are not added together.
  EXPECT_EQ(label.GetInstruction(content, "").size(), 100000u);
}

// "ARG V" declares a name without a value. By default it matches like any other ARG; with
// ignoreUnsetValue it is treated as if it were not there, for finding, reading and replacing
// alike.
TEST(SimpleTextParser, IgnoreUnsetValue) {
  const std::string content = "ARG V\nARG V=1\n";
  auto all = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  auto set = parser({{"keyword", "ARG"}, {"matcher", "V"}, {"ignoreUnsetValue", "true"}});
  ASSERT_TRUE(set.IgnoreUnsetValue.has_value());
  EXPECT_TRUE(*set.IgnoreUnsetValue);
  EXPECT_EQ(lineNumbers(all.ReplaceInstructions(content, "2", "")->Lines), (std::vector<int>{1, 2}));
  EXPECT_EQ(lineNumbers(set.ReplaceInstructions(content, "2", "")->Lines), std::vector<int>{2});
  EXPECT_FALSE(set.FindInstruction("ARG V\n", ""));
  EXPECT_FALSE(set.ReplaceInstructions("ARG V\n", "2", ""));
  // The last matching line wins even when it has no value, which gives "". Leaving unset lines out
  // makes the earlier "ARG V=1" the last match.
  EXPECT_EQ(all.GetInstruction("ARG V=1\nARG V\n", ""), "");
  EXPECT_EQ(set.GetInstruction("ARG V=1\nARG V\n", ""), "1");
  // The optional tells "not given" from "given as false": the key was read, so it holds false, and
  // matching works as it does without the key.
  auto unset = parser({{"keyword", "ARG"}, {"matcher", "V"}, {"ignoreUnsetValue", "False"}});
  EXPECT_FALSE(unset.IgnoreUnsetValue.value());
  EXPECT_TRUE(unset.FindInstruction("ARG V\n", ""));
}

// An empty matcher accepts any name. Of the four ARG lines two give tokens: a bare "ARG" has no
// name, and "ARG B # x y" is dropped as well. The keyword is matched in either case but kept as
// written, hence "arg".
TEST(SimpleTextParser, TokensAndImages) {
  auto args = parser({{"keyword", "ARG"}, {"matcher", ""}});
  auto tokens = args.GetInstructionTokens("FROM a AS b\nARG A=1\nARG\nARG B # x y\narg C\n");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(std::get<keywords::SimpleTokens>(tokens[0]).Name, "A");
  EXPECT_EQ(std::get<keywords::SimpleTokens>(tokens[1]).Keyword, "arg");

  // GetImages looks at FROM lines although this parser was built for ARG. "FROM build" names an
  // earlier stage and not an image, and the last line has a flag but no image, so two remain.
  auto images = args.GetImages("FROM node AS build\nFROM build\nFROM alpine\nFROM --platform=x\n");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Image, "node");
  EXPECT_EQ(images[1].Image, "alpine");
  // An image named like a later stage is no stage yet.
  EXPECT_EQ(args.GetImages("FROM base\nFROM node AS base\n").size(), 2u);
}

class SimpleTextParserLog : public core::log::CapturedLogTest {};

TEST_F(SimpleTextParserLog, FindAndReplaceLogLines) {
  auto p = parser({{"keyword", "ARG"}, {"matcher", "V"}});
  // Drops what building the parser may have logged, so that the next take() holds the lines of
  // FindInstruction alone.
  take();
  EXPECT_TRUE(p.FindInstruction(kStages, "build"));
  EXPECT_EQ(take(), "✔ Line \"ARG V=1\" found, matching the keyword \"ARG\" and the matcher \"V\".\n");
  EXPECT_FALSE(p.FindInstruction(kStages, "x"));
  EXPECT_EQ(take(), "✗ No line found matching the keyword \"ARG\" and the matcher \"V\".\n");
  ASSERT_TRUE(p.ReplaceInstructions(kStages, "2", ""));
  EXPECT_EQ(take(),
            "⚠ The line #2, matched by the keyword \"ARG\" and the matcher \"V\", is changed from \"ARG V=1\" to "
            "\"ARG V=2\".\n"
            "✔ The line #4, matched by the keyword \"ARG\" and the matcher \"V\", is correctly set to \"ARG V=2\".\n");
}

// Keys are case-sensitive, so "Matcher" counts as a missing matcher, while a known but unsupported
// keyword (RUN) and an unknown one (FOO) get different messages. The texts are compared in full.
TEST_F(SimpleTextParserLog, ConstructorEdges) {
  const struct {
    std::map<std::string, std::string> instruction;
    const char* error;
  } cases[] = {
      {{{"keyword", "RUN"}, {"matcher", "x"}},
       "✗ Provided keyword \"RUN\" not supported (yet). Feel free to open an issue explaining your use-case to help "
       "adding the implementation"},
      {{{"keyword", "FOO"}, {"matcher", "x"}}, "✗ Unknown keyword \"FOO\" provided for Dockerfile's instruction"},
      {{{"matcher", "x"}}, "cannot parse instruction: No key 'keyword' found in the instruction map[matcher:x]"},
      {{{"keyword", "ARG"}, {"Matcher", "x"}},
       "cannot parse instruction: No key 'matcher' found in the instruction map[Matcher:x]"},
      {{{"keyword", "ARG"}, {"matcher", "x"}, {"ignoreUnsetValue", "yes"}},
       "cannot parse instruction: 'ignoreUnsetValue' \"yes\" is not a valid boolean: strconv.ParseBool: parsing "
       "\"yes\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto p = SimpleTextDockerfileParser::New(c.instruction);
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error().message(), c.error);
  }
  take();
  // A lower-case keyword is accepted and kept as written. "stage" is no directive of the parser,
  // as the stage comes with each call: it leaves Stage empty and is listed with "b" among the
  // unused keys.
  auto p = SimpleTextDockerfileParser::New({{"keyword", "from"}, {"matcher", "x"}, {"stage", "build"}, {"b", "2"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Keyword, "from");
  EXPECT_EQ(p->Stage, "");
  EXPECT_FALSE(p->IgnoreUnsetValue.has_value());
  EXPECT_EQ(take(), "WARNING: Unused directives found for instruction: map[b:2 stage:build].\n");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser
