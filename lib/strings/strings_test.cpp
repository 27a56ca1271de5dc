/*
 * Pins the edge cases of the string helpers with literal inputs and results: empty parts, empty
 * separators, and bytes that only resemble white space. ParseInt, Join, TrimSpace, ToLowerASCII
 * and ShellQuote are not exercised here.
 */
#include "lib/strings/strings.hpp"

#include <gtest/gtest.h>

namespace korvatine::strings {
namespace {

TEST(Strings, SplitKeepsEmptyParts) {
  EXPECT_EQ(Split("a\nb\n", "\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(Split("", "\n"), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Split("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(Strings, ReplaceAllLeftToRight) {
  EXPECT_EQ(ReplaceAll("{m}/x/{m}", "{m}", "rules_go"), "rules_go/x/rules_go");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa") << "replacements are not searched again";
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

// The inner quote in the second case stays, because trimming stops at the first byte outside the
// cut set. An empty cut set removes nothing.
TEST(Strings, TrimRemovesEveryCutByteAtBothEnds) {
  EXPECT_EQ(Trim("\"\"1.4.2\"", "\""), "1.4.2");
  EXPECT_EQ(Trim("\"a\"b\"", "\""), "a\"b");
  EXPECT_EQ(Trim("\"\"", "\""), "");
  EXPECT_EQ(Trim("xy", ""), "xy");
}

TEST(Strings, FieldsSplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(Fields("  FROM\t alpine \r"), (std::vector<std::string>{"FROM", "alpine"}));
  EXPECT_EQ(Fields(" \v\f "), std::vector<std::string>{});
  // The literals are broken after each escape because a hex escape takes every hex digit that
  // follows: "\xA0b" would be read as one escape.
  EXPECT_EQ(Fields("a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Not white space: U+200B, a lone continuation byte, a cut sequence.
  EXPECT_EQ(Fields("a\xE2\x80\x8B" "b \xA0 \xE2\x80"), (std::vector<std::string>{"a\xE2\x80\x8B" "b", "\xA0", "\xE2\x80"}));
}

// value() throws on a failed Result, so an unread word fails the test too.
TEST(Strings, ParseBoolReadsGoWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBool(t).value()) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(ParseBool(f).value()) << f;
  auto bad = ParseBool("yes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

}  // namespace
}  // namespace korvatine::strings
