/*
 * Exercises the position parser on short Dockerfile texts held in memory, from splitting a
 * position to finding, replacing and reporting changed lines. Tables of cases give the input and
 * the exact result, and SCOPED_TRACE names the case that fails. Tests based on MobyParserLog also
 * read the captured log through take(), since some outcomes, such as why FindInstruction answered
 * false, are visible only there.
 */
#include "pkg/plugins/resources/dockerfile/mobyparser/mobyparser.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::resources::dockerfile::mobyparser {
namespace {

class MobyParserLog : public core::log::CapturedLogTest {};

// Reduces a line report to its line numbers, counted from 0, so a case can list them as plain
// integers.
std::vector<int> keysOf(const types::ChangedLines& lines) {
  std::vector<int> out;
  for (const auto& [k, _] : lines) out.push_back(k);
  return out;
}

// Two bracket pairs at the very end make a position. "FROM[0]" has one pair and "FROM[0][0] " ends
// in a space, so each is taken whole as a keyword with indexes 0 and 0. In "a[b][2][007]" only the
// last two pairs are indexes. The case of the keyword is kept here; locate ignores it later.
TEST(MobyParserPosition, Keys) {
  struct Case {
    std::string position, keyword;
    size_t instruction, element;
  };
  for (const Case& c : std::vector<Case>{{"FROM", "FROM", 0, 0},
                                         {"FROM[0][0]", "FROM", 0, 0},
                                         {"env[1][13]", "env", 1, 13},
                                         {"a[b][2][007]", "a[b]", 2, 7},
                                         {"FROM[0]", "FROM[0]", 0, 0},
                                         {"FROM[0][0] ", "FROM[0][0] ", 0, 0}}) {
    SCOPED_TRACE(c.position);
    auto k = getPositionKeys(c.position);
    ASSERT_TRUE(k.has_value()) << k.error().message();
    EXPECT_EQ(k->keyword, c.keyword);
    EXPECT_EQ(k->instruction, c.instruction);
    EXPECT_EQ(k->element, c.element);
  }
}

// An index without digits and one beyond the range of a 64-bit integer both fail, and the same
// reason must reach the caller and the log.
TEST_F(MobyParserLog, PositionErrorsAreLogged) {
  for (const auto& [position, reason] : std::vector<std::pair<std::string, std::string>>{
           {"FROM[][0]", "position \"FROM[][0]\": the instruction index holds no digits"},
           {"FROM[0][]", "position \"FROM[0][]\": the argument index holds no digits"},
           {"FROM[99999999999999999999][0]",
            "position \"FROM[99999999999999999999][0]\": the instruction index 99999999999999999999 is too large"}}) {
    SCOPED_TRACE(position);
    auto k = getPositionKeys(position);
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().message(), reason);
    EXPECT_NE(take().find("err - " + reason), std::string::npos);
  }
  // The content itself is valid, so the failure can only come from the position.
  MobyParser p("FROM[][0]", "");
  auto r = p.ReplaceInstructions("FROM alpine\n", "x", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(take().find("err - "), std::string::npos);
}

// One replacement: the input text, the position, the new value, the whole expected text and the
// changed lines, counted from 0.
struct ReplaceCase {
  std::string content, position, value, want;
  std::vector<int> lines;
};

TEST_F(MobyParserLog, ReplaceSplicesOneArgument) {
  const std::vector<ReplaceCase> cases = {
      {"FROM alpine:3.18\n", "FROM[0][0]", "alpine:3.19", "FROM alpine:3.19\n", {0}},
      {"FROM alpine:3.18\n", "FROM", "alpine:3.18", "FROM alpine:3.18\n", {}},
      {"FROM node AS build\nFROM alpine\n", "from[1][0]", "alpine:3.20", "FROM node AS build\nFROM alpine:3.20\n", {1}},
      {"ENV A=1 B=2\n", "ENV[0][4]", "3", "ENV A=1 B=3\n", {0}},
      {"ENV A=1 B=2 C=3 D=4 E=5\n", "ENV[0][13]", "6", "ENV A=1 B=2 C=3 D=4 E=6\n", {0}},
      {"# comment\nFROM alpine:3.18\n", "FROM[0][0]", "alpine:3.19", "# comment\nFROM alpine:3.19\n", {1}},
      {"CMD [\"sh\", \"-c\", \"x\"]\n", "CMD[0][2]", "a \"b\"", "CMD [\"sh\", \"-c\", \"a \\\"b\\\"\"]\n", {0}},
      {"RUN apt-get update && \\\n    apt-get install -y curl\nUSER app\n", "RUN[0][0]", "make",
       "RUN make\nUSER app\n", {0, 1}},
      {"ONBUILD RUN a\nRUN b\n", "RUN[0][0]", "c", "ONBUILD RUN a\nRUN c\n", {1}},
      {"# escape=`\n\nFROM a AS x\nRUN <<EOF\nFROM b\nEOF\nFROM b\n", "FROM[1][0]", "c",
       "# escape=`\n\nFROM a AS x\nRUN <<EOF\nFROM b\nEOF\nFROM c\n", {6}},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.content + " " + c.position);
    // The expected value stays empty, as replacing uses only the value passed to
    // ReplaceInstructions.
    MobyParser p(c.position, "");
    auto r = p.ReplaceInstructions(c.content, c.value, "");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Content, c.want);
    EXPECT_EQ(keysOf(r->Lines), c.lines);
  }
  MobyParser p("FROM[0][0]", "");
  auto r = p.ReplaceInstructions("FROM alpine:3.18\n", "alpine:3.19", "");
  ASSERT_TRUE(r.has_value());
  // Both texts of a changed line are whole lines without their line end, not just the argument.
  EXPECT_EQ(r->Lines.at(0).Original, "FROM alpine:3.18");
  EXPECT_EQ(r->Lines.at(0).New, "FROM alpine:3.19");
  EXPECT_NE(take().find("⚠ Instruction \"FROM[0][0]\", was updated from \"alpine:3.18\" to \"alpine:3.19\""),
            std::string::npos);
  // Writing the value that is already there succeeds, reports no lines and logs a different
  // message.
  r = p.ReplaceInstructions("FROM alpine:3.19\n", "alpine:3.19", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Lines.empty());
  EXPECT_NE(take().find("✔ Instruction \"FROM[0][0]\" already set to \"alpine:3.19\", nothing else need to be done"),
            std::string::npos);
}

// Each case must give an error with this exact text and no replacement, be it for a missing
// argument, a malformed instruction or a value that does not fit.
TEST_F(MobyParserLog, ReplaceFailsWithoutChangingAnything) {
  // ONBUILD itself cannot be addressed, nor can the instruction inside it. In the last case the
  // new value holds a line break, which would add a FROM instruction to the file, so it is
  // refused.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      // The first FROM has one argument: the second FROM is not taken in its place.
      {"FROM node:20\nFROM alpine AS base\n", "FROM[0][2]", "final", "✗ cannot find instruction \"FROM[0][2]\""},
      {"FROM alpine\n", "ENV[0][0]", "x", "✗ cannot find instruction \"ENV[0][0]\""},
      {"ONBUILD RUN a\n", "ONBUILD[0][0]", "x", "✗ cannot find instruction \"ONBUILD[0][0]\""},
      {"ENV A=1 B\n", "ENV[0][0]", "x", "line 1: ENV \"B\" is not of the form name=value"},
      {"RUN a\nFROM b\n", "RUN[0][0]", "a\nFROM c", "RUN cannot hold a line break outside the list form"},
  };
  for (const auto& [content, position, value, message] : cases) {
    SCOPED_TRACE(content + " " + position);
    MobyParser p(position, "");
    auto r = p.ReplaceInstructions(content, value, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), message);
  }
}

// Pairs each answer with its log line, because false alone does not tell a wrong value from a
// missing argument or a bad position.
TEST_F(MobyParserLog, FindComparesWithTheValue) {
  const std::string content = "FROM alpine:3.18\n";
  struct Case {
    std::string position, value;
    bool want;
    std::string line;
  };
  // With an empty expected value the answer is true although the log says "incorrectly set".
  // "FROM[x][0]" is no position, since x is not a digit, so the whole text is looked up as a
  // keyword and not found; "FROM[][0]" is one, and fails on its empty index.
  for (const Case& c : std::vector<Case>{
           {"FROM[0][0]", "alpine:3.19", false,
            "✗ Instruction \"FROM[0][0]\" found but incorrectly set to \"alpine:3.18\" instead of \"alpine:3.19\""},
           {"FROM[0][0]", "alpine:3.18", true, "✔ Instruction \"FROM[0][0]\" is correctly set to \"alpine:3.18\""},
           {"FROM[0][0]", "", true, "found but incorrectly set to \"alpine:3.18\" instead of \"\""},
           {"FROM[1][0]", "", false, "✗ Instruction \"FROM[1][0]\" wasn't found"},
           {"FROM[x][0]", "", false, "✗ Instruction \"FROM[x][0]\" wasn't found"},
           {"FROM[][0]", "", false, "err - position \"FROM[][0]\": the instruction index holds no digits"},
       }) {
    SCOPED_TRACE(c.position + " " + c.value);
    MobyParser p(c.position, c.value);
    EXPECT_EQ(p.FindInstruction(content, ""), c.want);
    EXPECT_NE(take().find(c.line), std::string::npos);
  }
  // Content that cannot be parsed is also answered with false, and only the log gives the reason.
  MobyParser p("FROM[0][0]", "");
  EXPECT_FALSE(p.FindInstruction("RUN <<EOF\n", ""));
  EXPECT_NE(take().find("here-document \"EOF\" is never closed"), std::string::npos);
}

// The argument exists in this content, yet the answer is empty: a position is never read as a
// value.
TEST_F(MobyParserLog, GetInstructionWarns) {
  MobyParser p("FROM[0][0]", "x");
  EXPECT_EQ(p.GetInstruction("FROM alpine\n", ""), "");
  EXPECT_NE(take().find("Get Instruction is not yet supported for the MobyParser, if needed switch to the "
                        "simpletextparser"),
            std::string::npos);
  EXPECT_EQ(p.String(), "FROM[0][0] x");
}

TEST(MobyParserChangedLines, PairsTheChangedBlockFromItsFirstLine) {
  auto c = changedLines("a\nb \\\n c\nd\n", "a\nx\nd\n");
  EXPECT_EQ(keysOf(c), (std::vector<int>{1, 2}));
  EXPECT_EQ(c.at(1).Original, "b \\");
  EXPECT_EQ(c.at(1).New, "x");
  EXPECT_EQ(c.at(2).Original, " c");
  EXPECT_EQ(c.at(2).New, "");
  EXPECT_TRUE(changedLines("same", "same").empty());
  // Lines are split at "\n" alone, so the "\r" stays part of the line and CRLF text is still
  // numbered correctly.
  EXPECT_EQ(keysOf(changedLines("a\r\n", "b\r\n")), (std::vector<int>{0}));
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerfile::mobyparser
