/*
 * Checks the Markdown report body in both directions and through a merge. One group of tests
 * renders actions and compares exact text or masked values; another renders, parses and compares
 * the actions, so writer and reader must agree. A table of small documents fixes what the reader
 * accepts, drops or stops at. The merge tests feed rendered bodies back in, with the surroundings
 * a forge adds, and parse the result again.
 */
#include <gtest/gtest.h>

#include "lib/secrets/secrets.hpp"
#include "pkg/core/reports/action.hpp"

namespace korvatine::core::reports {
namespace {

// Covers the cases that render differently: a description with tab-indented steps, a changelog
// with and without notes, and a target with no description at all. The title and notes contain
// backticks, to show that inline code survives.
Action sample() {
  Action a;
  a.ID = "4f2a";
  a.PipelineTitle = "Bump `golang` to 1.22";
  a.Targets = {
      ActionTarget{"T1", "Update Dockerfile", "changed **FROM** line\n\t* step one\n\t* step two",
                   {ActionTargetChangelog{"v1.10.0", "## Changes\n\n* fix `x`\n\nSee https://example.org/x"},
                    ActionTargetChangelog{"1.9.0", ""}}},
      ActionTarget{"T2", "Update go.mod", "", {}},
  };
  a.PipelineURL = PipelineURL{"https://ci.example/job/1?x=1&y=2", "GitHub Action workflow link"};
  return a;
}

TEST(ActionMarkdown, Rendering) {
  // A named object is needed because rendering changes it: the tab-indented steps become a
  // Markdown list in the description, which the last check on the sample reads back.
  Action a = sample();
  EXPECT_EQ(a.ToActionsMarkdownString(),
            "# Bump `golang` to 1.22\n"
            "\n"
            "Pipeline ID: `4f2a`\n"
            "\n"
            "## Update Dockerfile\n"
            "\n"
            "Target ID: `T1`\n"
            "\n"
            "changed **FROM** line\n"
            "\n"
            "* step one\n"
            "* step two\n"
            "\n"
            "### v1.10.0\n"
            "\n"
            "```\n"
            "## Changes\n"
            "\n"
            "* fix `x`\n"
            "\n"
            "See https://example.org/x\n"
            "```\n"
            "\n"
            "### 1.9.0\n"
            "\n"
            "## Update go.mod\n"
            "\n"
            "Target ID: `T2`\n"
            "\n"
            "Pipeline URL: [GitHub Action workflow link](https://ci.example/job/1?x=1&y=2)");
  // Normalised in place, not sorted.
  EXPECT_EQ(a.Targets[0].Description, "changed **FROM** line\n\n* step one\n* step two");

  // Without targets and URL only the title and ID remain, with no line feed at the end.
  Action bare;
  bare.ID = "x";
  bare.PipelineTitle = "t";
  EXPECT_EQ(bare.ToActionsMarkdownString(), "# t\n\nPipeline ID: `x`");
}

// A pull request's body is public: a registered secret (a token from the
// environment, a decrypted value) that a title or note holds is masked.
TEST(ActionMarkdown, BodiesMaskRegisteredSecrets) {
  // Must come before the rendering, since masking happens while the body is built.
  secrets::Register("b0dy-secret-value");
  Action a = sample();
  a.PipelineTitle = "Bump with b0dy-secret-value";
  // Two kinds of masking in one note: the first address carries the registered value, the second a
  // user and password that were never registered.
  a.Targets[0].Changelogs[0].Description = "fetched from https://h/x?t=b0dy-secret-value and https://u:pa55word@h/y";
  // The Markdown body and the other string form are held to the same rule.
  for (const std::string& body : {a.ToActionsMarkdownString(), a.ToActionsString()}) {
    // Searching for a part of the value also catches a partial mask, and covers the title as well
    // as the notes.
    EXPECT_EQ(body.find("b0dy-secret"), std::string::npos) << body;
    // Only the value is replaced; the address around it stays readable.
    EXPECT_NE(body.find("https://h/x?t=****"), std::string::npos) << body;
    EXPECT_NE(body.find("https://****:****@h/y"), std::string::npos) << body;
  }
}

TEST(ActionMarkdown, RoundTrip) {
  Action a = sample();
  // Rendering first matters for the comparison: it normalises the description of the sample in
  // place, and that normalised form is what the reader returns.
  std::string md = a.ToActionsMarkdownString();
  auto back = markdownToActions(md);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], a);
}

TEST(ActionMarkdown, NotesWithTheirOwnFencesSurvive) {
  Action a;
  a.ID = "i";
  a.PipelineTitle = "p";
  // If the inner fence closed the outer one, the heading would open a second action and the rule
  // would end the reading before the pipeline URL.
  std::string notes = "Intro\n\n```go\nfmt.Println(\"x\")\n```\n\n# Not a heading\n\n---\n\nmore";
  a.Targets = {ActionTarget{"t", "target", "d", {ActionTargetChangelog{"1.0.0", notes}}}};
  a.PipelineURL = PipelineURL{"u", "n"};
  std::string md = a.ToActionsMarkdownString();
  // The longest run in the notes is three backticks, so the fence has four.
  EXPECT_NE(md.find("\n````\nIntro"), std::string::npos) << md;
  auto back = markdownToActions(md);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], a);
}

TEST(ActionMarkdown, ReadingRules) {
  // Each case gives a document and the complete list of actions expected from it, so extra actions
  // fail as well as missing ones.
  struct Case {
    std::string name, text;
    std::vector<Action> want;
  };
  // Leaving out the targets gives an action with a title and ID only, as many cases need.
  auto action = [](std::string id, std::string title, std::vector<ActionTarget> targets = {}) {
    Action a;
    a.ID = std::move(id);
    a.PipelineTitle = std::move(title);
    a.Targets = std::move(targets);
    return a;
  };
  auto target = [](std::string id, std::string title, std::string description = "",
                   std::vector<ActionTargetChangelog> cs = {}) {
    return ActionTarget{std::move(id), std::move(title), std::move(description), std::move(cs)};
  };
  // The name is empty because the link's content starts with emphasis, and only leading plain text
  // is taken; the address is still read.
  Action withURL = action("a", "P");
  withURL.PipelineURL = PipelineURL{"https://ci/1", ""};
  // Some results follow from the walk. A loose list after "d" leaves "d\n", since the line feed is
  // added before the items are judged. In the list under no target, the check is made once when
  // the list is reached, so the first item can open target T and the second still set its ID. In
  // the code block case, the first block precedes any changelog and the indented one is not
  // fenced, which leaves "fenced", trimmed.
  std::vector<Case> cases = {
      {"break before the first heading", "---\n\n# P\n\nPipeline ID: `a`\n", {}},
      {"break ends the reading", "# P\n\nPipeline ID: `a`\n\n---\n\n# Q\n\nPipeline ID: `b`\n", {action("a", "P")}},
      {"break inside a quote ends it too", "# P\n\n> ---\n\n# Q\n", {action("", "P")}},
      {"headings without their parent are ignored", "## T\n\n### 1.0\n\nPipeline ID: `x`\n\n# P\n\n### 2.0\n",
       {action("", "P")}},
      {"other heading levels ignored", "# P\n\n## T\n\n#### four\n\n### 1.0\n\n##### five\n",
       {action("", "P", {target("", "T", "", {{"1.0", ""}})})}},
      {"ID without code span is a description", "# P\n\n## T\n\nPipeline ID: word\n",
       {action("", "P", {target("", "T", "Pipeline ID: word")})}},
      {"ID prefix with anything but a code span changes nothing",
       "# P\n\nPipeline ID: *a*\n\n## T\n\ndesc\n\nTarget ID: **b**\n", {action("", "P", {target("", "T", "desc")})}},
      {"target ID before any target", "# P\n\nTarget ID: `t`\n\ndropped\n", {action("", "P")}},
      {"several paragraphs: the last one", "# P\n\n## T\n\none\n\ntwo\nlines  \n", {action("", "P", {target("", "T", "two\nlines")})}},
      {"link text that is not plain", "# P\n\nPipeline ID: `a`\n\nPipeline URL: [*job*](https://ci/1)\n", {withURL}},
      {"quoted paragraph read as description", "# P\n\n## T\n\n> quoted\n> text\n",
       {action("", "P", {target("", "T", "quoted\ntext")})}},
      {"loose list items are left out", "# P\n\n## T\n\nd\n\n* one\n\n* two\n", {action("", "P", {target("", "T", "d\n")})}},
      {"list under no target is entered", "# P\n\n* ## T\n* Target ID: `t`\n",
       {action("", "P", {target("t", "T")})}},
      {"only fenced code blocks are notes",
       "# P\n\n## T\n\n```\nno changelog yet\n```\n\n### 1.0\n\n    indented\n\n~~~\n  fenced  \n~~~\n",
       {action("", "P", {target("", "T", "", {{"1.0", "fenced"}})})}},
      {"setext and closed headings", "Title\non two lines\n===\n\n## T ##\n\n### C# #\n",
       {action("", "Title\non two lines", {target("", "T", "", {{"C#", ""}})})}},
      {"carriage returns", "# P\r\n\r\n## T\r\n\r\nfirst\r\nsecond\r\n", {action("", "P", {target("", "T", "first\nsecond")})}},
      {"no report at all", "just some text\n", {}},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, as the loop gives all cases the same line.
    EXPECT_EQ(markdownToActions(c.text), c.want) << c.name;
  }
}

TEST(ActionMarkdown, MergeKeepsOldAndTakesNew) {
  // Shares its ID with the new action below, so the two must become one; its target T2 is absent
  // from the new report and must survive.
  Action oldA;
  oldA.ID = "b-pipeline";
  oldA.PipelineTitle = "old title";
  oldA.Targets = {ActionTarget{"T1", "t1", "old", {ActionTargetChangelog{"1.0.0", "one"}}},
                  ActionTarget{"T2", "t2", "kept", {}}};
  oldA.PipelineURL = PipelineURL{"https://ci/old", "job"};
  Action other;
  // Sorts before "b-pipeline", and exists only in the old body, so the merge has to keep it and
  // put it first.
  other.ID = "a-pipeline";
  other.PipelineTitle = "other";
  // An old body as a forge holds it: the reports, a rule and a footer.
  std::string oldBody = "\n\n\n" + other.ToActionsMarkdownString() + "\n\n" + oldA.ToActionsMarkdownString() +
                        "\n\n---\n\nCreated automatically\n\n# not a report\n";

  Action newA;
  newA.ID = "b-pipeline";
  newA.PipelineTitle = "new title";
  // T1 exists on both sides with a different description and changelog, which shows what is
  // replaced and what is combined.
  newA.Targets = {ActionTarget{"T1", "t1", "new\n\t* a\n\t* b", {ActionTargetChangelog{"1.1.0", "two"}}}};
  newA.PipelineURL = PipelineURL{"https://ci/new", "job"};

  auto merged = MergeFromMarkdown(oldBody, newA.ToActionsMarkdownString());
  ASSERT_TRUE(merged.has_value());
  auto back = markdownToActions(*merged);
  // Two actions, not three or four: the shared ID was merged, and the heading behind the rule was
  // not read. The assertion also guards the indexing below.
  ASSERT_EQ(back.size(), 2u) << *merged;
  EXPECT_EQ(back[0].ID, "a-pipeline");
  const Action& b = back[1];
  EXPECT_EQ(b.PipelineTitle, "new title");
  ASSERT_EQ(b.Targets.size(), 2u);
  // The new description wins, in its normalised list form.
  EXPECT_EQ(b.Targets[0].Description, "new\n\n* a\n* b");
  // Changelogs of both sides are kept, the new report's first.
  EXPECT_EQ(b.Targets[0].Changelogs,
            (std::vector<ActionTargetChangelog>{{"1.1.0", "two"}, {"1.0.0", "one"}}));
  EXPECT_EQ(b.Targets[1].Description, "kept");
  // Unlike the title, the pipeline URL comes from the old report when both have one.
  EXPECT_EQ(b.PipelineURL->URL, "https://ci/old");
  // The two reports are separated by one empty line and nothing follows them.
  EXPECT_NE(merged->find("`a-pipeline`\n\n# new title\n"), std::string::npos) << *merged;
  EXPECT_TRUE(merged->ends_with("(https://ci/old)")) << *merged;
}

TEST(ActionMarkdown, MergeOfEmptyTexts) {
  Action a;
  a.ID = "x";
  a.PipelineTitle = "t";
  std::string md = a.ToActionsMarkdownString();
  // With one side empty the other must come back byte for byte.
  EXPECT_EQ(MergeFromMarkdown("", md).value(), md);
  EXPECT_EQ(MergeFromMarkdown(md, "").value(), md);
  EXPECT_EQ(MergeFromMarkdown("", "").value(), "");
  // An old body whose reports sit behind a rule contributes nothing.
  EXPECT_EQ(MergeFromMarkdown("intro\n\n---\n\n# old\n\nPipeline ID: `y`", md).value(), md);
}

}  // namespace
}  // namespace korvatine::core::reports
