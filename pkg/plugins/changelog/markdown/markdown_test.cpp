/*
 * Checks how a changelog text is cut into titled sections and how a body comes out as HTML and as
 * Markdown. One fixture text carries the heading forms and edge cases, and a single parse of it
 * feeds the checks on titles, renderings and lookup. Texts without a level-2 heading must parse to
 * an empty list, not to an error.
 */
#include "pkg/plugins/changelog/markdown/markdown.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::changelog::markdown {
namespace {

// Two level-2 headings use other notations: "1.1.0" is underlined with dashes, and "## v1.0.0 ##"
// has closing signs that are not part of the title. 1.1.0 comes twice to test which one a lookup
// returns.
const char* kChangelog =
    "# Changelog\n"
    "\n"
    "All notable changes.\n"
    "\n"
    "## [1.2.0](https://example.com/compare/v1.1.0...v1.2.0) - 2024-01-02\n"
    "\n"
    "### Added\n"
    "\n"
    "- a *new* flag, see [docs](https://example.com/docs)\n"
    "- line one\n"
    "  line two\n"
    "\n"
    "| a | b |\n"
    "|---|:-:|\n"
    "| 1 | 2 |\n"
    "\n"
    "# Stray title\n"
    "\n"
    "after the stray title\n"
    "\n"
    "1.1.0\n"
    "-----\n"
    "\n"
    "Fixed `x`.\n"
    "\n"
    "## v1.0.0 ##\n"
    "\n"
    "First.\n"
    "\n"
    "## 1.1.0\n"
    "\n"
    "Shadowed.\n";

TEST(MarkdownSections, CutsAtLevelTwoHeadings) {
  auto s = ParseMarkdown(kChangelog);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->list.size(), 4u);
  EXPECT_EQ(s->list[0].title, "[1.2.0](https://example.com/compare/v1.1.0...v1.2.0) - 2024-01-02");
  EXPECT_EQ(s->list[1].title, "1.1.0");
  EXPECT_EQ(s->list[2].title, "v1.0.0");
  EXPECT_EQ(s->list[3].title, "1.1.0");

  const Section& first = s->list[0];
  EXPECT_EQ(first.descriptionHTML.find("Changelog"), std::string::npos) << "the introduction is in no section";
  EXPECT_EQ(first.descriptionHTML.find("Stray title"), std::string::npos) << "level-1 headings are left out";
  EXPECT_EQ(first.descriptionHTML.find("2024-01-02"), std::string::npos) << "the section's own heading is left out";
  EXPECT_NE(first.descriptionHTML.find("<h3>Added</h3>"), std::string::npos) << first.descriptionHTML;
  EXPECT_NE(first.descriptionHTML.find("line one<br />"), std::string::npos) << "hard breaks, XHTML";
  EXPECT_NE(first.descriptionHTML.find("<table>"), std::string::npos);
  // The level-1 heading is dropped but does not end the section, so the text after it is still
  // here. The way through HTML changes the notation: the plain line break gains two trailing
  // blanks and ":-:" becomes ":---:".
  EXPECT_EQ(first.descriptionMD,
            "### Added\n"
            "\n"
            "- a *new* flag, see [docs](https://example.com/docs)\n"
            "- line one  \n"
            "  line two\n"
            "\n"
            "| a | b |\n"
            "| --- | :---: |\n"
            "| 1 | 2 |\n"
            "\n"
            "after the stray title");

  EXPECT_EQ(s->GetSectionAsMarkdown("1.1.0"), "Fixed `x`.") << "the first of two equal titles";
  EXPECT_EQ(s->GetSectionAsMarkdown("1.0.0"), "") << "\"v1.0.0\" is not 1.0.0";
  EXPECT_EQ(s->GetSectionAsMarkdown("v1.0.0"), "First.");
  // The title also holds the link and the date, so the bare version does not match.
  EXPECT_EQ(s->GetSectionAsMarkdown("1.2.0"), "");
}

TEST(MarkdownSections, NoLevelTwoHeadings) {
  auto s = ParseMarkdown("# Title\n\n### Deep\n\ntext\n");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->list.empty());
  auto empty = ParseMarkdown("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->list.empty());
}

}  // namespace
}  // namespace korvatine::plugins::changelog::markdown
