/*
 * Checks how reports are written as XML, read back, sorted and merged, which JSON and YAML keys
 * they get, and how the pipeline link is taken from the environment. Small builders make the
 * input. Merging is tested both through MergeFromString, which parses and renders, and through
 * Merge on the structs, which leaves the text out. The link test changes environment variables of
 * the whole process and clears them again.
 */
#include "pkg/core/reports/action.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::reports {
namespace {

using log::ScopedLogCapture;

ActionTargetChangelog changelog(std::string title, std::string description = "") {
  return ActionTargetChangelog{std::move(title), std::move(description)};
}

ActionTarget target(std::string id, std::string title, std::string description = "",
                    std::vector<ActionTargetChangelog> changelogs = {}) {
  return ActionTarget{std::move(id), std::move(title), std::move(description), std::move(changelogs)};
}

std::vector<std::string> titles(const std::vector<ActionTargetChangelog>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Title);
  return out;
}

std::vector<std::string> ids(const std::vector<ActionTarget>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.ID);
  return out;
}

// Sets each field that a body carries. Title and DryRun stay at their defaults, as they are not
// written and so could not be read back.
Action fullAction() {
  Action a;
  a.ID = "A";
  a.PipelineTitle = "P";
  a.Description = "D";
  a.Targets = {target("T", "S", "E", {changelog("V", "N")})};
  a.PipelineURL = PipelineURL{"U", "L"};
  a.Link = "R";
  return a;
}

TEST(ActionXml, SixteenLines) {
  Action a = fullAction();
  EXPECT_EQ(a.ToActionsString(),
            "<Actions>\n"
            "    <action id=\"A\">\n"
            "        <h3>P</h3>\n"
            "        <p>D</p>\n"
            "        <details id=\"T\">\n"
            "            <summary>S</summary>\n"
            "            <p>E</p>\n"
            "            <details>\n"
            "                <summary>V</summary>\n"
            "                <pre>N</pre>\n"
            "            </details>\n"
            "        </details>\n"
            "        <a href=\"U\">L</a>\n"
            "        <link>R</link>\n"
            "    </action>\n"
            "</Actions>");
}

// The capital root name marks the form for a single action. parseActions would find no action
// element below such a root and return an empty list.
TEST(ActionXml, AloneHasRootAction) {
  Action a = fullAction();
  a.Title = "not written";
  a.DryRun = true;
  std::string got = a.String();
  EXPECT_TRUE(got.starts_with("<Action id=\"A\">\n    <h3>P</h3>\n    <p>D</p>\n    <details id=\"T\">\n")) << got;
  EXPECT_TRUE(got.ends_with("    <a href=\"U\">L</a>\n    <link>R</link>\n</Action>")) << got;
  EXPECT_EQ(got.find("not written"), std::string::npos);
}

TEST(ActionXml, OmittedElements) {
  struct Case {
    Action action;
    std::string want;
  };
  Action onlyID;
  onlyID.ID = "A";
  Action withTitle = onlyID;
  withTitle.PipelineTitle = "P";
  Action bareTargets = onlyID;
  // A target and a changelog write their details element even when all their fields are empty;
  // only the elements inside are left out.
  bareTargets.Targets = {target("", "", "", {changelog("")})};
  // A set link is written although both strings are empty, because the writer asks only whether
  // the optional holds a value.
  bareTargets.PipelineURL = PipelineURL{"", ""};
  std::vector<Case> cases = {
      {onlyID, "<Actions>\n    <action id=\"A\"></action>\n</Actions>"},
      {withTitle, "<Actions>\n    <action id=\"A\">\n        <h3>P</h3>\n    </action>\n</Actions>"},
      {bareTargets,
       "<Actions>\n    <action id=\"A\">\n        <details id=\"\">\n            <details></details>\n"
       "        </details>\n        <a href=\"\"></a>\n    </action>\n</Actions>"},
      {Action{}, "<Actions>\n    <action id=\"\"></action>\n</Actions>"},
  };
  for (auto& c : cases) EXPECT_EQ(c.action.ToActionsString(), c.want);
}

TEST(ActionXml, EscapesAndReadsBackEqual) {
  Action a;
  a.ID = "id\"&'<>";
  a.PipelineTitle = "Bump <foo> & \"bar\"";
  // XML parsers turn a raw \r\n into \n, so the carriage return survives the round trip only as a
  // character reference.
  a.Description = "line 1\nline 2\ttab\r\n";
  // Given in the wrong order and with a raw error list, so that rendering has something to sort
  // and something to rewrite.
  a.Targets = {
      target("t2", "second", "changed\n\t* one\n\t* two", {changelog("1.2.0", "## Notes\n\n```go\nx := a < b\n```\n")}),
      target("t1", "first", "", {changelog("v1.10.0", "ten"), changelog("1.9.0", "")}),
  };
  a.PipelineURL = PipelineURL{"https://ci.example/job?a=1&b=2", "GitHub Action workflow link"};
  a.Link = "https://forge.example/pr/1";
  std::string xml = a.ToActionsString();
  EXPECT_NE(xml.find("<action id=\"id&#34;&amp;&#39;&lt;&gt;\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<h3>Bump &lt;foo&gt; &amp; &#34;bar&#34;</h3>"), std::string::npos);
  EXPECT_NE(xml.find("<p>line 1&#xA;line 2&#x9;tab&#xD;&#xA;</p>"), std::string::npos);
  // The rendering sorted and normalised the action itself.
  EXPECT_EQ(ids(a.Targets), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(a.Targets[1].Description, "changed\n\n* one\n* two");

  auto back = parseActions(xml);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->Actions.size(), 1u);
  // Equality holds because ToActionsString already sorted and rewrote the action itself. Title and
  // DryRun were not set, so their absence from the XML does not show.
  EXPECT_EQ(back->Actions[0], a);
}

TEST(ActionXml, ReadingIsLenient) {
  // Parsing begins at the first element, past plain text and a comment, and stops at its end tag,
  // so the unclosed tag in the footer causes no error.
  std::string body =
      "\nSome pre-description & notes\n\n---\n\n<!-- report -->\n"
      "<Whatever>\n"
      "  <unknown>ignored</unknown>\n"
      "  <action id=\"B\"><h3>first</h3><h3>second</h3><extra><p>nested</p></extra>"
      "<details id=\"T\"><summary>t</summary><details><summary>1.0.0</summary><pre>n</pre></details>"
      "<details><summary>2.0.0</summary></details></details>"
      "<a>job</a><link>L</link></action>\n"
      "  <action><p>no id</p></action>\n"
      "</Whatever>\n\n---\n\n<table><tr><td>footer & <unclosed\n";
  auto got = parseActions(body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->Actions.size(), 2u);
  const Action& b = got->Actions[0];
  EXPECT_EQ(b.ID, "B");
  EXPECT_EQ(b.PipelineTitle, "second");
  // The p inside extra is not a direct child of the action, so it is not taken as the description.
  EXPECT_EQ(b.Description, "");
  ASSERT_EQ(b.Targets.size(), 1u);
  EXPECT_EQ(titles(b.Targets[0].Changelogs), (std::vector<std::string>{"2.0.0", "1.0.0"}));  // sorted on reading
  ASSERT_TRUE(b.PipelineURL.has_value());
  EXPECT_EQ(*b.PipelineURL, (PipelineURL{"", "job"}));
  EXPECT_EQ(b.Link, "L");
  EXPECT_EQ(got->Actions[1].ID, "");
  EXPECT_EQ(got->Actions[1].Description, "no id");
}

TEST(ActionSort, ChangelogsByVersionHighestFirst) {
  struct Case {
    std::vector<std::string> in, want;
  };
  std::vector<Case> cases = {
      {{"1.2.0", "v1.10.0", "1.9.0-rc1", "1.9.0"}, {"v1.10.0", "1.9.0", "1.9.0-rc1", "1.2.0"}},
      // A title that is no version compares in byte order with everything.
      {{"1.2.0", "latest", "v1.10.0", "1.9.0"}, {"1.2.0", "latest", "v1.10.0", "1.9.0"}},
      {{"latest", "1.2.0", "1.9.0"}, {"1.9.0", "1.2.0", "latest"}},
      {{"1.0.0", "1.0.0-alpha", "1.0.0-beta.11", "1.0.0-alpha.1", "1.0.0-rc.1", "1.0.0-beta.2", "1.0.0-alpha.beta",
        "1.0.0-beta"},
       {"1.0.0", "1.0.0-rc.1", "1.0.0-beta.11", "1.0.0-beta.2", "1.0.0-beta", "1.0.0-alpha.beta", "1.0.0-alpha.1",
        "1.0.0-alpha"}},
      // Missing parts count as 0 and build parts are ignored: equal versions keep their order.
      {{"1", "v1.0.0+build.5", "1.0", "2"}, {"2", "1", "v1.0.0+build.5", "1.0"}},
      // Not versions: a leading zero in a numeric pre-release part, a capital V, a trailing dot.
      {{"1.0.0-01", "V2.0.0", "1.0.", "0.1.0"}, {"0.1.0", "1.0.", "1.0.0-01", "V2.0.0"}},
  };
  // The lists are shorter than one block, so insertion sort alone decides. In the second case each
  // title is compared with its left neighbour only and none is less, so nothing moves: 1.9.0 stops
  // behind v1.10.0 and is never compared with 1.2.0, which it would precede.
  for (const auto& c : cases) {
    Action a;
    ActionTarget t;
    for (const auto& title : c.in) t.Changelogs.push_back(changelog(title));
    a.Targets = {t};
    a.sort();
    EXPECT_EQ(titles(a.Targets[0].Changelogs), c.want) << c.in[0];
  }
}

TEST(ActionSort, LongListsSortedAndStable) {
  // Beyond one insertion block, so the merging steps run too.
  std::vector<std::string> want;
  for (int major = 60; major >= 0; major--) want.push_back(std::to_string(major) + ".0.0");
  std::vector<ActionTargetChangelog> cs;
  for (const auto& w : want) cs.push_back(changelog(w, "x"));
  std::mt19937 rng(7);
  std::shuffle(cs.begin(), cs.end(), rng);
  // Equal versions written differently, in a known order.
  cs.insert(cs.begin() + 10, changelog("v30", "first"));
  // With the 61 shuffled versions and the two extra ones the list has 63 entries, sorted in blocks
  // of 20, 20, 20 and 3. The first pass merges 20 with 20 and 20 with 3, the second 40 with 23.
  cs.push_back(changelog("30.0", "second"));
  Action a;
  a.Targets = {target("t", "t", "", cs)};
  a.sort();
  const auto& got = a.Targets[0].Changelogs;
  ASSERT_EQ(got.size(), want.size() + 2);
  std::vector<std::string> sortedTitles;
  for (const auto& c : got) sortedTitles.push_back(c.Title);
  auto at = std::find(sortedTitles.begin(), sortedTitles.end(), "v30") - sortedTitles.begin();
  EXPECT_EQ(sortedTitles[static_cast<size_t>(at) + 1], "30.0");
  sortedTitles.erase(sortedTitles.begin() + at, sortedTitles.begin() + at + 2);
  EXPECT_EQ(sortedTitles, want);
}

TEST(ActionSort, TargetsByID) {
  Action a;
  // The order goes by byte value: the empty ID first, then B (0x42), a (0x61) and b (0x62).
  a.Targets = {target("b", "1"), target("B", "2"), target("a", "3"), target("", "4")};
  a.sort();
  EXPECT_EQ(ids(a.Targets), (std::vector<std::string>{"", "B", "a", "b"}));
}

TEST(ActionDescriptions, ErrorListBecomesMarkdownList) {
  struct Case {
    std::string in, want;
  };
  // The last case has items without text: the search resumes just behind each star, so a marker
  // that follows at once is still found.
  std::vector<Case> cases = {
      {"first line\n\t* item one\n\t* item two", "first line\n\n* item one\n* item two"},
      {"no list here", "no list here"},
      {"already\n\n* done\n* twice", "already\n\n* done\n* twice"},
      {"\n\t*\n\t*\n\t*", "\n\n*\n*\n*"},
  };
  for (const auto& c : cases) {
    Action a;
    a.Targets = {target("t", "t", c.in)};
    a.updateTargetDescriptions();
    EXPECT_EQ(a.Targets[0].Description, c.want) << c.in;
    a.updateTargetDescriptions();  // idempotent
    EXPECT_EQ(a.Targets[0].Description, c.want) << c.in;
  }
}

TEST(ActionMerge, OldTargetsKeptAndChangedOnesUpdated) {
  Action oldA;
  oldA.ID = "A";
  oldA.PipelineTitle = "old title";
  oldA.Targets = {target("T1", "t1", "old description", {changelog("1.0.0", "old notes")}), target("T2", "t2")};
  Action oldB;
  oldB.ID = "B";
  oldB.PipelineTitle = "b";
  Actions old{{oldB, oldA}};

  Action newA;
  newA.ID = "A";
  newA.PipelineTitle = "new title";
  newA.Targets = {target("T1", "t1 renamed", "new description", {changelog("1.1.0", "new notes"), changelog("1.0.0", "")}),
                  target("T3", "t3")};

  // The old body has two actions against one, so it is the base and its A takes in the new A.
  // Within A both sides have two targets, so the new targets become the base: the old T1 is merged
  // into the new T1 as the older side, T2 is appended, and sorting puts it before T3.
  std::string merged = MergeFromString(old.String(), newA.ToActionsString());
  auto got = parseActions(merged);
  ASSERT_TRUE(got.has_value()) << merged;
  ASSERT_EQ(got->Actions.size(), 2u);
  const Action& a = got->Actions[0];
  EXPECT_EQ(a.ID, "A");
  EXPECT_EQ(got->Actions[1].ID, "B");
  EXPECT_EQ(a.PipelineTitle, "new title");
  EXPECT_EQ(ids(a.Targets), (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_EQ(a.Targets[0].Title, "t1 renamed");
  EXPECT_EQ(a.Targets[0].Description, "new description");
  // Changelogs are united by title; the entry of the longer list stays.
  ASSERT_EQ(a.Targets[0].Changelogs.size(), 2u);
  // The new T1 has two changelogs against one and is the base; the old 1.0.0 finds its match and
  // changes nothing, so even the empty notes stay.
  EXPECT_EQ(a.Targets[0].Changelogs[0], changelog("1.1.0", "new notes"));
  EXPECT_EQ(a.Targets[0].Changelogs[1], changelog("1.0.0", ""));
  EXPECT_EQ(a.Targets[1].Title, "t2");
}

TEST(ActionMerge, NewerSideGivesTitlesWhicheverListIsLonger) {
  // Which list serves as base depends on lengths; the newer titles win either way.
  for (bool newerHasMore : {false, true}) {
    Action older, newer;
    older.ID = newer.ID = "A";
    older.PipelineTitle = "old";
    newer.PipelineTitle = "new";
    older.Description = "old description";
    newer.Description = "";
    older.Targets = {target("T1", "old t1", "old d1")};
    newer.Targets = {target("T1", "new t1", "new d1")};
    (newerHasMore ? newer : older).Targets.push_back(target("T2", "t2"));
    (newerHasMore ? newer : older).Targets.push_back(target("T3", "t3"));
    // One action on each side makes the older one the base. If the older action has more targets,
    // its T1 takes over the new title; if the newer one has more, the old T1 is merged into the
    // new T1 and leaves the title alone.
    Actions n{{newer}};
    n.Merge(Actions{{older}});
    ASSERT_EQ(n.Actions.size(), 1u);
    const Action& a = n.Actions[0];
    EXPECT_EQ(a.PipelineTitle, "new") << newerHasMore;
    EXPECT_EQ(a.Description, "") << newerHasMore;
    EXPECT_EQ(ids(a.Targets), (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_EQ(a.Targets[0].Title, "new t1") << newerHasMore;
    EXPECT_EQ(a.Targets[0].Description, "new d1") << newerHasMore;
  }
}

TEST(ActionMerge, LinksComeFromTheBaseSide) {
  auto action = [](std::string id, std::string link, std::string url) {
    Action a;
    a.ID = std::move(id);
    a.Link = std::move(link);
    a.PipelineURL = PipelineURL{std::move(url), "job"};
    return a;
  };
  {
    // One action on each side: the older list is the base.
    Actions n{{action("A", "new-link", "new-url")}};
    // Action::Merge does not touch Link or PipelineURL, so they are those of whichever action sits
    // in the base list, here the older one.
    n.Merge(Actions{{action("A", "old-link", "old-url")}});
    EXPECT_EQ(n.Actions[0].Link, "old-link");
    EXPECT_EQ(n.Actions[0].PipelineURL->URL, "old-url");
  }
  {
    // The newer list is strictly longer: it is the base.
    Actions n{{action("C", "", ""), action("A", "new-link", "new-url")}};
    // Two actions against one keep the newer list as the base, and the old A is merged into the
    // entry at index 1.
    n.Merge(Actions{{action("A", "old-link", "old-url")}});
    ASSERT_EQ(n.Actions.size(), 2u);
    EXPECT_EQ(n.Actions[1].ID, "A");
    EXPECT_EQ(n.Actions[1].Link, "new-link");
    // This call also reorders the list, so it has to stay behind the checks of index 1 and before
    // the check of index 0.
    EXPECT_EQ(n.String().find("old-link"), std::string::npos);
    EXPECT_EQ(n.Actions[0].ID, "A");  // String sorted the list
  }
}

TEST(ActionMerge, FromStringEmptyAndBrokenTexts) {
  Action a = fullAction();
  std::string good = a.ToActionsString();
  struct Case {
    std::string oldText, newText, want, logged;
  };
  // One empty text returns the other without parsing, so nothing is logged. Two empty texts get
  // past both shortcuts, and the old one fails to parse. A broken text on either side gives the
  // new one back as it is, even when the new one is the broken one.
  std::vector<Case> cases = {
      {"", good, good, ""},
      {good, "", good, ""},
      {"", "", "", "ERROR: failed parsing old report: EOF\n"},
      {"<Actions><action>", good, good, "ERROR: failed parsing old report: XML syntax error on line 1: unexpected EOF\n"},
      {good, "no report", "no report", "ERROR: failed parsing new report: EOF\n"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture capture;
    EXPECT_EQ(MergeFromString(c.oldText, c.newText), c.want);
    EXPECT_EQ(capture.str(), c.logged);
  }
}

TEST(ActionMerge, SameReportTwiceIsUnchanged) {
  Action a = fullAction();
  std::string xml = a.ToActionsString();
  // Reading and writing again must give the same bytes; equal IDs and titles at all three levels
  // keep entries from being doubled.
  EXPECT_EQ(MergeFromString(xml, xml), xml);
}

TEST(ActionRecord, JsonAndYamlKeys) {
  Action a = fullAction();
  a.Title = "T&<";
  a.DryRun = true;
  EXPECT_EQ(record::toJSON(a).value(),
            "{\"id\":\"A\",\"title\":\"T\\u0026\\u003c\",\"pipelineTitle\":\"P\",\"description\":\"D\","
            "\"targets\":[{\"ID\":\"T\",\"Title\":\"S\",\"Description\":\"E\","
            "\"Changelogs\":[{\"title\":\"V\",\"description\":\"N\"}]}],"
            "\"pipelineURL\":{\"URL\":\"U\",\"Name\":\"L\"},\"actionUrl\":\"R\"}");
  EXPECT_EQ(record::toJSON(Action{}).value(), "{}");
  ActionTarget bare;
  // A target writes its empty fields under the plain field names, while an empty changelog shrinks
  // to an empty object.
  bare.Changelogs = {changelog("")};
  EXPECT_EQ(record::toJSON(bare).value(), "{\"ID\":\"\",\"Title\":\"\",\"Description\":\"\",\"Changelogs\":[{}]}");

  // The YAML keys are the lower-cased field names, so Link is link here but actionUrl in JSON, and
  // DryRun appears although JSON leaves it out.
  Value yaml = record::toValue(a, record::Format::YAML);
  std::vector<std::string> keys;
  for (auto it = yaml.begin(); it != yaml.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "pipelinetitle", "description", "targets", "pipelineurl",
                                            "link", "dryrun"}));
  EXPECT_EQ(yaml["dryrun"], true);
  EXPECT_EQ(yaml["pipelineurl"], (Value{{"url", "U"}, {"name", "L"}}));
  EXPECT_EQ(yaml["targets"][0]["changelogs"][0], (Value{{"title", "V"}, {"description", "N"}}));
}

TEST(ActionPipelineURL, FromCIOrLeftAlone) {
  const char* vars[] = {"JENKINS_URL", "GITLAB_CI", "GITEA_ACTIONS", "GITHUB_ACTION",
                        "GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_ID"};
  // The tests may themselves run in a CI job, whose variables would make ci::New find an engine.
  for (const char* v : vars) unsetenv(v);
  {
    ScopedLogCapture capture;
    Action a;
    a.PipelineURL = PipelineURL{"kept", "kept"};
    a.UpdatePipelineURL();
    EXPECT_EQ(a.PipelineURL, (PipelineURL{"kept", "kept"}));
    EXPECT_EQ(capture.str(), "DEBUG: No CI pipeline detected (unknown CI Engine)\n");
  }
  setenv("GITHUB_ACTION", "run", 1);
  setenv("GITHUB_SERVER_URL", "https://github.example", 1);
  setenv("GITHUB_REPOSITORY", "o/r", 1);
  setenv("GITHUB_RUN_ID", "42", 1);
  Action a;
  a.UpdatePipelineURL();
  // Cleared again so that later tests in the same process do not see a CI system.
  for (const char* v : vars) unsetenv(v);
  EXPECT_EQ(a.PipelineURL, (PipelineURL{"https://github.example/o/r/actions/runs/42", "GitHub Action workflow link"}));
}

}  // namespace
}  // namespace korvatine::core::reports
