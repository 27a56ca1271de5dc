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

TEST(Strings, TrimRemovesEveryCutByteAtBothEnds) {
  EXPECT_EQ(Trim("\"\"1.4.2\"", "\""), "1.4.2");
  EXPECT_EQ(Trim("\"a\"b\"", "\""), "a\"b");
  EXPECT_EQ(Trim("\"\"", "\""), "");
  EXPECT_EQ(Trim("xy", ""), "xy");
}

}  // namespace
}  // namespace korvatine::strings
