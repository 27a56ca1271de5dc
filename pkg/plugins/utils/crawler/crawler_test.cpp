/*
 * Exercises the crawler helpers, with captured log output where a warning or error is part of the
 * behaviour. Escaping is checked by a round trip: a value is escaped, placed in a YAML document,
 * parsed and compared with the original. Tool probes run first against a fake runner that records
 * its commands and then against real processes.
 */
#include "pkg/plugins/utils/crawler/crawler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"
#include "lib/process/testing.hpp"
#include "lib/testservers/env.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::utils::crawler {
namespace {

class CrawlerHelpers : public core::log::CapturedLogTest {};

TEST_F(CrawlerHelpers, PathRules) {
  EXPECT_TRUE(MatchPath("/repo", "a.yaml", "*.yaml"));
  // A "*" does not cross a "/", so files in subdirectories need a pattern of their own.
  EXPECT_FALSE(MatchPath("/repo", "sub/a.yaml", "*.yaml"));
  // Each rule chooses its own form.
  EXPECT_FALSE(MatchPath("/repo", "sub/Dockerfile", "/repo/*"));
  EXPECT_TRUE(MatchPath("/repo", "sub/Dockerfile", "sub/*"));
  EXPECT_TRUE(MatchPath("/repo", "sub/Dockerfile", "/repo/sub/*"));
  // Drops what was logged so far, so that the next check sees only the message about the malformed
  // pattern.
  take();
  EXPECT_FALSE(MatchPath("/repo", "a", "["));
  EXPECT_NE(take().find("ERROR: syntax error in pattern - \"[\""), std::string::npos);
}

TEST_F(CrawlerHelpers, NameMaps) {
  // One entry for each way of deciding: no constraint, a range, a plain tag, and text that is no
  // valid constraint.
  const std::map<std::string, std::string> names{{"any", ""}, {"tilde", "~1.2"}, {"tag", "latest"}, {"bad", "=>x"}};
  EXPECT_TRUE(MatchNameVersion(names, "any", "whatever"));
  EXPECT_TRUE(MatchNameVersion(names, "tilde", "1.2.9"));
  EXPECT_FALSE(MatchNameVersion(names, "tilde", "1.3.0"));
  EXPECT_TRUE(MatchNameVersion(names, "tag", "latest"));
  EXPECT_FALSE(MatchNameVersion(names, "tag", "nightly"));
  // The version "=>x" does not parse either, so the text comparison happens before the constraint
  // is looked at.
  EXPECT_TRUE(MatchNameVersion(names, "bad", "=>x"));
  EXPECT_FALSE(MatchNameVersion(names, "other", ""));
}

TEST_F(CrawlerHelpers, RootDirectoryAndFilter) {
  // The same variable serves both calls: the relative setting must leave it alone before the
  // absolute one clears it.
  std::string scm = "git";
  EXPECT_EQ(RootDir("rel", "/root", scm), "/root");
  EXPECT_EQ(scm, "git");
  EXPECT_EQ(SearchDir("/root", "rel"), "/root/rel");
  EXPECT_EQ(RootDir("/abs", "/root", scm), "/abs");
  EXPECT_TRUE(scm.empty());
  EXPECT_NE(take().find("rootdir \"/abs\" is an absolute path, scmID \"git\" will be ignored"), std::string::npos);
  EXPECT_EQ(SearchDir("/abs", "/abs"), "/abs");

  auto f = VersionFilter({});
  EXPECT_EQ(f.Kind, "semver");
  EXPECT_EQ(f.Pattern, "*");
  EXPECT_NE(take().find("no versioning filtering specified, fallback to semantic versioning"), std::string::npos);
  core::versionfilter::Filter given;
  given.Kind = "regex";
  // A filter with only its kind set already counts as given, so no default pattern is filled in.
  EXPECT_EQ(VersionFilter(given), given);
}

// Each escaped value, put in its place in a YAML document, reads back as
// exactly one scalar holding the value.
TEST_F(CrawlerHelpers, EscapedValuesStayOneScalar) {
  // The values are ones that plain YAML would misread: quotes, a backslash, line breaks at the end
  // or in a row, a leading "- " that starts a list item and a leading "#" that starts a comment.
  for (const std::string v : {"plain", "it's", "a\"b", "back\\slash", "line\nkey: x", "two\n\nbreaks", "end\n", "\n\n", "tab\there",
                             "- item", "#x"}) {
    for (const std::string doc : {"k: '" + InSingleQuotes(v) + "'\n", "k: \"" + InDoubleQuotes(v) + "\"\n",
                                  "k: " + Scalar(v) + "\n"}) {
      auto parsed = yaml::Parse(doc);
      ASSERT_TRUE(parsed) << doc;
      std::map<std::string, std::string> texts;
      auto value = yaml::ToValue((*parsed)[0].root, texts);
      ASSERT_TRUE(value) << doc;
      // Comparing the whole object also catches a value that spills over into a second key, as
      // "line\nkey: x" would without escaping.
      EXPECT_EQ(*value, Value::object({{"k", v}})) << doc;
    }
  }
  // Inside a nested mapping the continuation stays deeper than the keys.
  auto nested = yaml::Parse("a:\n  b:\n    c: '" + InSingleQuotes("x\r\ny: 1") + "'\n");
  ASSERT_TRUE(nested);
  std::map<std::string, std::string> texts;
  auto value = yaml::ToValue((*nested)[0].root, texts);
  ASSERT_TRUE(value);
  // The "\r\n" comes back as a single "\n": folding keeps the break but not its original form.
  EXPECT_EQ((*value)["a"]["b"], Value::object({{"c", "x\ny: 1"}}));
  EXPECT_EQ(TemplateLiteral("a{{b}}c"), "a{{ \"{{\" }}b{{ \"}}\" }}c");
  // Single braces cannot open or close an action, so they stay as they are.
  EXPECT_EQ(TemplateLiteral("{}"), "{}");
  // A lone brace beside a pair goes into the same action.
  EXPECT_EQ(TemplateLiteral("x{}}y{{{"), "x{{ \"{}}\" }}y{{ \"{{{\" }}");
  // A single-quoted shell word cannot hold a quote, so the word is closed, an escaped quote is
  // added and the word is opened again.
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord("$(rm -rf /)"), "'$(rm -rf /)'");
}

TEST_F(CrawlerHelpers, RenderingHasTheStandardActionsOnly) {
  auto out = Render("{{ if eq .A \"x\" }}{{ .B }}{{ end }}", Value::object({{"A", "x"}, {"B", "y"}}));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "y");
  // The function upper is not among the standard actions, so rendering fails instead of leaving
  // the text in place.
  EXPECT_FALSE(Render("{{ upper .A }}", Value::object({{"A", "x"}})));
  // One object rendered twice with different data shows that the first run leaves nothing behind
  // in the parsed template.
  ManifestTemplate once("name: {{ .N }}");
  EXPECT_EQ(*once.Render(Value::object({{"N", "a"}})), "name: a");
  EXPECT_EQ(*once.Render(Value::object({{"N", "b"}})), "name: b");
  // The constructor accepts the malformed text; the error only shows when Render is called.
  EXPECT_FALSE(ManifestTemplate("{{ if }}").Render(Value::object()));
}

TEST_F(CrawlerHelpers, ToolProbes) {
  auto runner = std::make_shared<process::testing::FakeRunner>();
  // The program name picks the outcome: "slow" times out, "broken" exits with 2, and other names
  // succeed with the default exit code.
  runner->answer = [](const process::Command& c) -> Result<process::Outcome> {
    process::Outcome o;
    if (c.argv[0] == "slow") o.timedOut = true, o.exitCode = -1;
    if (c.argv[0] == "broken") o.exitCode = 2, o.err = "no such tool\n";
    o.out = "v1\n";
    return o;
  };
  std::string out;
  EXPECT_TRUE(ProbeTool({"go", "version"}, &out, runner));
  EXPECT_EQ(out, "v1\n");
  EXPECT_FALSE(ProbeTool({"slow"}, nullptr, runner));
  std::string err;
  EXPECT_FALSE(ProbeTool({"broken"}, nullptr, runner, kProbeTimeout, &err));
  // The probe failed, yet its error text was still handed over.
  EXPECT_EQ(err, "no such tool\n");
  ASSERT_EQ(runner->commands.size(), 3u);
  // The default of 30 seconds must reach the runner as 30000 milliseconds.
  EXPECT_EQ(runner->commands[0].timeout, std::chrono::milliseconds(kProbeTimeout));

  // A real program on PATH that never ends counts as not available.
  fs::testing::TempDir dir;
  std::string tool = dir.path() + "/hangs";
  std::ofstream(tool) << "#!/bin/sh\nsleep 30\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // Puts the script's directory first on PATH, so that the bare name "hangs" is found there. The
  // change lasts until the end of the test.
  testservers::ScopedEnv path("PATH", dir.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  auto start = std::chrono::steady_clock::now();
  // The null runner selects the real default one. The script sleeps for 30 seconds, so finishing
  // within 10 proves that the 200 ms timeout ended the wait, with room left for a slow machine.
  EXPECT_FALSE(ProbeTool({"hangs"}, nullptr, nullptr, std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A program that cannot be found gives false like any other failed probe.
  EXPECT_FALSE(ProbeTool({"not-installed-anywhere"}));
}

}  // namespace
}  // namespace korvatine::plugins::utils::crawler
