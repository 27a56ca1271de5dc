/*
 * Runs SplitMarkdownLines over a table of texts and compares the lines; in "a\rb\r\r\nc" the run
 * \r\r\n must count as two endings, leaving one empty line.
 */
#include "lib/strings/lines.hpp"

#include <gtest/gtest.h>

namespace korvatine::strings {
namespace {

TEST(StringsLines, EveryLineEndingCounts) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\n", {"a", "b", ""}},
      {"a\rb\r\r\nc", {"a", "b", "", "c"}},
      {"\n\n", {"", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitMarkdownLines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace korvatine::strings
