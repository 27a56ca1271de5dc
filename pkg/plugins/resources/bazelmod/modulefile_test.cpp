/*
 * Tests the MODULE.bazel parser and the version edit on text held in memory. A test parses a
 * snippet, checks the calls found with their arguments and line numbers, and where it edits,
 * compares the whole returned text with the expected one. The edit works from the offset the
 * parser stored, so the odd argument orders and look-alike names here guard both steps.
 */
#include "pkg/plugins/resources/bazelmod/modulefile.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::resources::bazelmod {
namespace {

// An empty name means that the text must yield no call at all.
struct ParseCase {
  const char* label;
  std::string text;
  std::string name, version, repoName;
};

// The forms take two ways through the parser. Calls with just name, version and repo_name in that
// order match one pattern; another order or a further argument makes it fail, and each argument is
// then looked up by itself. Both ways must agree.
TEST(ModuleFile, CallFormsGiveTheSameArguments) {
  const ParseCase cases[] = {
      {"one line", "bazel_dep(name = \"rules_go\", version = \"0.41.0\")\n", "rules_go", "0.41.0", ""},
      {"spread", "bazel_dep(\n    name = \"rules_go\",\n    version = \"0.41.0\",\n)\n", "rules_go", "0.41.0", ""},
      {"other order", "bazel_dep(version = \"0.41.0\", name = \"rules_go\")\n", "rules_go", "0.41.0", ""},
      {"further argument", "bazel_dep(name = \"rules_go\", version = \"0.41.0\", dev_dependency = True)\n",
       "rules_go", "0.41.0", ""},
      {"indented, crlf", "  bazel_dep( name=\"rules_go\" , version=\"0.41.0\" )\r\n", "rules_go", "0.41.0", ""},
      {"repo_name before name", "bazel_dep(repo_name = \"io_go\", version = \"1\", name = \"rules_go\")",
       "rules_go", "1", "io_go"},
      {"repo_name only", "bazel_dep(repo_name = \"io_go\", version = \"1\", dev_dependency = True)", "", "", ""},
      {"no version", "bazel_dep(name = \"rules_go\")", "rules_go", "", ""},
  };
  for (const auto& c : cases) {
    auto mf = ParseModuleFile(c.text);
    ASSERT_TRUE(mf) << c.label << ": " << mf.error().message();
    // A call without a name is dropped. Its repo_name ends in "name" but must not be taken for it.
    if (c.name.empty()) {
      EXPECT_TRUE(mf->Deps.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(mf->Deps.size(), 1u) << c.label;
    EXPECT_EQ(mf->Deps[0].Name, c.name) << c.label;
    EXPECT_EQ(mf->Deps[0].Version, c.version) << c.label;
    EXPECT_EQ(mf->Deps[0].RepoName, c.repoName) << c.label;
  }
}

TEST(ModuleFile, CommentsLinesAndTwoCallsOnALine) {
  const std::string text =
      "module(name = \"me\")\n"
      "# bazel_dep(name = \"hidden\", version = \"1\")\n"
      "bazel_dep(name = \"a\", version = \"1\") bazel_dep(name = \"b\", version = \"2\")\n"
      "bazel_dep(\n"
      "  name = \"c\",\n"
      "  version = \"3\",  # (a comment)\n"
      ")\n";
  auto mf = ParseModuleFile(text);
  ASSERT_TRUE(mf);
  // The commented call is skipped because its line does not begin with bazel_dep, and reading goes
  // on at the line after a call's end, so "b" on the line of "a" is not listed.
  ASSERT_EQ(mf->Deps.size(), 2u);
  EXPECT_EQ(mf->Deps[0].Name, "a");
  EXPECT_EQ(mf->Deps[0].LineNum, 3);
  EXPECT_EQ(mf->Deps[1].Name, "c");
  EXPECT_EQ(mf->Deps[1].Version, "3");
  EXPECT_EQ(mf->Deps[1].LineNum, 4);
  // The parentheses in the comment are counted as well: depth goes from 1 to 2 and back to 1, so
  // the call ends at the ")" on its own line.
  EXPECT_EQ(mf->Deps[1].FullLine, "bazel_dep(\n  name = \"c\",\n  version = \"3\",  # (a comment)\n)");
  EXPECT_EQ(mf->Lines.size(), 8u) << "a final newline gives a final empty line";
  // Compares addresses: the lookup returns the entry in Deps itself, valid only as long as that
  // list is.
  EXPECT_EQ(mf->FindDepByName("c"), &mf->Deps[1]);
  EXPECT_EQ(mf->FindDepByName("b"), nullptr);
  EXPECT_EQ(mf->FindDepByName("hidden"), nullptr);
}

TEST(ModuleFile, UnclosedCallFailsTheParse) {
  auto mf = ParseModuleFile("module(name = \"x\")\nbazel_dep(name = \"a\",\n  version = \"1\"\n");
  ASSERT_FALSE(mf);
  // The line number appears twice because the parser wraps the call reader's error, which names
  // the starting line too.
  EXPECT_EQ(mf.error().message(), "parsing bazel_dep at line 2: unclosed bazel_dep() call starting at line 2");
}

TEST(ModuleFile, UpdateChangesOnlyTheVersionCharacters) {
  const std::string text =
      "module(name = \"me\")\r\n"
      "\r\n"
      "bazel_dep(name = \"rules_go\",\n"
      "    version = \"0.41.0\",   # pinned\n"
      "    repo_name = \"io_rules_go\")\n"
      "bazel_dep(name = \"other\", version = \"0.41.0\")\r\n";
  auto mf = ParseModuleFile(text);
  ASSERT_TRUE(mf);
  auto out = mf->UpdateDepVersion("rules_go", "0.42.0");
  ASSERT_TRUE(out) << out.error().message();
  std::string expected = text;
  // Replaces the first "0.41.0", six characters long, which is that of rules_go. The other module
  // has the same version and must keep it, as must the comment, the spacing and the mixed line
  // endings.
  expected.replace(expected.find("0.41.0"), 6, "0.42.0");
  EXPECT_EQ(*out, expected);
  EXPECT_EQ(mf->Content, text) << "the parsed file is not changed";

  auto missing = mf->UpdateDepVersion("nope", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "module \"nope\" not found in MODULE.bazel");
}

TEST(ModuleFile, UpdateNeverEditsAnotherArgument) {
  // `repo_name` and `xversion` hold the searched words at their end.
  auto mf = ParseModuleFile("bazel_dep(xversion = \"9\", repo_name = \"a\", name = \"a\", version = \"1\")\n");
  ASSERT_TRUE(mf);
  ASSERT_EQ(mf->Deps.size(), 1u);
  EXPECT_EQ(mf->Deps[0].Version, "1");
  auto out = mf->UpdateDepVersion("a", "2");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "bazel_dep(xversion = \"9\", repo_name = \"a\", name = \"a\", version = \"2\")\n");

  // Values after the call's closing parenthesis belong to no argument of it.
  auto after = ParseModuleFile("bazel_dep(name = \"a\", dev_dependency = True) bazel_dep(name = \"b\", version = \"5\")\n");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->Deps.size(), 1u);
  EXPECT_EQ(after->Deps[0].Version, "");
  EXPECT_FALSE(after->UpdateDepVersion("a", "2"));

  // Here the ordered pattern does match, with its version part absent. The offset stays at -1 and
  // the edit is refused, since there is no text to replace.
  auto noVersion = ParseModuleFile("bazel_dep(name = \"a\")\n");
  ASSERT_TRUE(noVersion);
  auto failed = noVersion->UpdateDepVersion("a", "2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no version attribute for module \"a\"");
}

}  // namespace
}  // namespace korvatine::plugins::resources::bazelmod
