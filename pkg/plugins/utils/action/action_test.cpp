/*
 * Checks the body layout against exact strings, the two footers by their ends and key phrases, and
 * the cut by character counts. The last test goes further and feeds finished bodies to the report
 * code, which has to find and merge the actions despite the description and footer around them.
 */
#include "pkg/plugins/utils/action/action.hpp"

#include <gtest/gtest.h>

#include "lib/unicode/unicode.hpp"
#include "pkg/core/reports/action.hpp"

namespace korvatine::plugins::utils::action {
namespace {

TEST(PullRequestBody, Layout) {
  struct Case {
    std::string pre, want;
  };
  // The expected strings spell out every line feed, so a change in the spacing between the parts
  // fails here first.
  std::vector<Case> cases = {
      {"", "\n\n\nREPORT\n\n---\n\nFOOTER"},
      {"Why this change", "\n\nWhy this change\n\n---\n\n\n\nREPORT\n\n---\n\nFOOTER"},
  };
  for (const auto& c : cases) {
    auto body = generatePullRequestBodyFromTemplate(c.pre, "REPORT", "FOOTER");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, c.want);
  }
  // Values go in as they are: no escaping.
  EXPECT_EQ(generatePullRequestBodyFromTemplate("<b>&</b>", "{{ .x }}", "").value(),
            "\n\n<b>&</b>\n\n---\n\n\n\n{{ .x }}\n\n---\n\n");
}

TEST(PullRequestBody, Footers) {
  // An empty description and the report "R" keep the start of the body short enough to compare in
  // full, up to the first footer text.
  std::string html = GeneratePullRequestBody("", "R").value();
  EXPECT_TRUE(html.starts_with("\n\n\nR\n\n---\n\n<table>")) << html;
  EXPECT_TRUE(html.ends_with("</table>\n\n"));
  for (std::string_view want :
       {"<td width=\"77\">", "width=\"50\" height=\"50\"", "alt=\"Korvatine", "Created automatically by <a href=",
        ">Korvatine</a>", "<summary>Options:</summary>", ">its manifest(s)</a>",
        "<li>If you close this pull request, Korvatine will automatically reopen it, the next time it runs.</li>",
        "<li>If you close this pull request and delete the base branch, Korvatine will automatically recreate it, "
        "erasing all previous commits made.</li>"}) {
    EXPECT_NE(html.find(want), std::string::npos) << want;
  }

  std::string md = GeneratePullRequestBodyMarkdown("", "R").value();
  EXPECT_TRUE(md.starts_with("\n\n\nR\n\n---\n\nCreated automatically by [Korvatine](")) << md;
  // The Markdown footer ends in exactly one line feed, while the HTML one ends in two.
  EXPECT_TRUE(md.ends_with(")!\n") && !md.ends_with("\n\n")) << md;
  for (std::string_view want :
       {"\n\nMost of Korvatine configuration is done via [its manifest(s)](",
        "\n\n* If you close this pull request, Korvatine will automatically reopen it, the next time it runs.\n"
        "* If you close this pull request and delete the base branch, Korvatine will automatically recreate it, "
        "erasing all previous commits made.\n\n"}) {
    EXPECT_NE(md.find(want), std::string::npos) << want;
  }
}

TEST(PullRequestBody, CutAfter65000Characters) {
  std::string report(70000, 'x');
  std::string body = GeneratePullRequestBody("", report).value();
  // 65000 kept characters plus the three dots.
  EXPECT_EQ(body.size(), 65003u);
  // The three leading line feeds count toward the limit, so 64997 of the report's 70000 characters
  // remain and the footer is gone.
  EXPECT_EQ(body.substr(0, 65000), ("\n\n\n" + report).substr(0, 65000));
  EXPECT_TRUE(body.ends_with("x..."));

  // Characters, not bytes: two-byte letters are kept whole.
  std::string wide;
  // Each letter takes two bytes. A cut at 65000 bytes would leave 64997 bytes after the three line
  // feeds, an odd number, and so split the last letter.
  for (int i = 0; i < 66000; i++) wide += "\xC3\xA9";
  std::string cut = GeneratePullRequestBodyMarkdown("", wide).value();
  EXPECT_EQ(unicode::runeCount(cut), 65003u);
  EXPECT_TRUE(unicode::validUTF8(cut));
  EXPECT_TRUE(cut.ends_with("\xC3\xA9..."));

  // A body under the limit must not get the dots, even though the footer adds to its length.
  std::string shortBody = GeneratePullRequestBody("", "short").value();
  EXPECT_FALSE(shortBody.ends_with("..."));
}

// A later run reads the body a forge holds, with everything around the report.
TEST(PullRequestBody, BodiesReadBackByLaterRuns) {
  core::reports::Action a;
  a.ID = "p1";
  a.PipelineTitle = "pipeline";
  a.Targets = {core::reports::ActionTarget{"t1", "target one", "done", {{"1.0.0", "notes"}}}};
  // The copy keeps the ID and title of the first action and changes only its target, so a merge
  // has to join the two into one action with two targets.
  core::reports::Action next = a;
  next.Targets = {core::reports::ActionTarget{"t2", "target two", "also", {}}};

  // The description holds a bare "&", which goes into the body unescaped, so the HTML reading must
  // cope with it.
  std::string htmlBody = GeneratePullRequestBody("A description & its notes", a.ToActionsString()).value();
  auto fromHtml = core::reports::parseActions(core::reports::MergeFromString(htmlBody, next.ToActionsString()));
  ASSERT_TRUE(fromHtml.has_value());
  ASSERT_EQ(fromHtml->Actions.size(), 1u);
  EXPECT_EQ(fromHtml->Actions[0].Targets.size(), 2u);

  std::string mdBody = GeneratePullRequestBodyMarkdown("", a.ToActionsMarkdownString()).value();
  // The Markdown merge returns a Result, unlike the HTML one above, hence the value() before
  // parsing.
  auto fromMd = core::reports::markdownToActions(
      core::reports::MergeFromMarkdown(mdBody, next.ToActionsMarkdownString()).value());
  ASSERT_EQ(fromMd.size(), 1u);
  EXPECT_EQ(fromMd[0].Targets.size(), 2u);
  // The changelog came from the older body, so this shows that merging in a new target does not
  // lose the notes already there.
  EXPECT_EQ(fromMd[0].Targets[0].Changelogs.at(0).Description, "notes");
}

}  // namespace
}  // namespace korvatine::plugins::utils::action
