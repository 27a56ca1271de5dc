/*
 * Checks the Markdown and manual page generators against one small command tree built by tree().
 * Each test builds its own copy, since some of them change the root before rendering. Page content
 * is compared as text, and the tests that write files do so in temporary directories. The last
 * test also runs groff over the generated page when it is installed.
 */
#include "lib/cli/doc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/fs/testing.hpp"

namespace korvatine::cli {
namespace {

std::unique_ptr<Command> tree() {
  auto root = std::make_unique<Command>("prog", "prog does things");
  root->persistentFlags().addBool("debug", "", false, "Debug Output");
  // Set on the root, this covers the pages below it too, which keeps the date out and allows an
  // exact comparison.
  root->disableAutoGenTag = true;
  auto& pipeline = root->add(std::make_unique<Command>("pipeline", "pipeline runs pipelines"));
  auto& diff = pipeline.add(std::make_unique<Command>("diff NAME", "diff shows changes", "diff shows\nchanges.\n"));
  // `diff` is used again after another command joins the root, so references returned by add()
  // must stay valid while the tree grows.
  diff.example = "prog pipeline diff -c a.yaml";
  diff.run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  diff.flags().addStringArray("config", "c", {}, "Sets config file");
  auto& hidden = root->add(std::make_unique<Command>("docs", "Generate docs"));
  hidden.hidden = true;
  // With a run function, the command is kept out of the output by its hidden mark and not for lack
  // of something to run.
  hidden.run = diff.run;
  return root;
}


using ::korvatine::fs::testing::readFile;
using ::korvatine::fs::testing::TempDir;

TEST(Markdown, PageOfALeaf) {
  auto root = tree();
  // Index 1 is pipeline although it was added before docs: the lookup relies on commands() being
  // in name order.
  Command& diff = *root->commands()[1]->commands()[0];
  // The long help ends in its own newline, so three follow "changes." The "/x/" prefix shows up in
  // the link target but not in the link text.
  EXPECT_EQ(genMarkdown(diff, [](const std::string& s) { return "/x/" + s; }),
            "## prog pipeline diff\n\n"
            "diff shows changes\n\n"
            "### Synopsis\n\n"
            "diff shows\nchanges.\n\n\n"
            "```\nprog pipeline diff NAME [flags]\n```\n\n"
            "### Examples\n\n```\nprog pipeline diff -c a.yaml\n```\n\n"
            "### Options\n\n```\n"
            "  -c, --config stringArray   Sets config file\n"
            "  -h, --help                 help for diff\n"
            "```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "      --debug   Debug Output\n"
            "```\n\n"
            "### SEE ALSO\n\n"
            "* [prog pipeline](/x/prog_pipeline.md)\t - pipeline runs pipelines\n\n");
}

TEST(Markdown, FooterUnlessSwitchedOff) {
  auto root = tree();
  root->disableAutoGenTag = false;
  std::string page = genMarkdown(*root, [](const std::string& s) { return s; });
  EXPECT_NE(page.find("\n###### Auto generated on "), std::string::npos);
  EXPECT_NE(page.find("* [prog pipeline](prog_pipeline.md)\t - pipeline runs pipelines\n"), std::string::npos);
  // The word occurs in the fixture only in the hidden command, so finding it anywhere would mean
  // that command leaked into the page.
  EXPECT_EQ(page.find("docs"), std::string::npos);
}

TEST(Markdown, TreeWritesShownCommandsOnly) {
  TempDir d;
  auto root = tree();
  std::filesystem::path existing = d / "prog.md";
  // The temporary stream closes at the end of the statement, so the file exists, with its old
  // content, before chmod runs.
  std::ofstream(existing) << "old";
  chmod(existing.c_str(), 0640);
  ASSERT_TRUE(genMarkdownTree(*root, d.path(), [](const std::string& f) { return "<!-- " + f + " -->\n"; },
                              [](const std::string& s) { return s; }));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"prog.md", "prog_pipeline.md", "prog_pipeline_diff.md"}));
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(readFile(d / "prog_pipeline.md").rfind("<!-- " + (d / "prog_pipeline.md") + " -->\n## prog pipeline\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  // The page was replaced, yet the mode given to the old file must remain; the mask drops the file
  // type bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Markdown, MissingDirectoryFails) {
  TempDir d;
  auto root = tree();
  auto st = genMarkdownTree(*root, d / "nope", [](const std::string&) { return ""; },
                            [](const std::string& s) { return s; });
  ASSERT_FALSE(st);
  // The error names the deepest page because genMarkdownTree writes children first: docs is
  // skipped, then pipeline leads to diff.
  EXPECT_EQ(st.error().message(), "open " + (d / "nope/prog_pipeline_diff.md") + ": no such file or directory");
}

TEST(ManPage, DescribesTheWholeTree) {
  auto root = tree();
  // Holds one case for each roff rule: a leading dot, an empty line, a backslash, a hyphen and a
  // trailing newline to drop.
  root->longHelp = "Line one.\n.starts with a dot\n\nNew paragraph with a \\ and -x.\n";
  std::string man = genManPage(*root, 1);
  EXPECT_EQ(man.rfind(".nh\n.TH \"PROG\" \"1\" \"\" \"prog\" \"User Commands\"\n.SH NAME\nprog \\- prog does things\n", 0), 0u) << man;
  EXPECT_NE(man.find(".SH DESCRIPTION\nLine one.\n.br\n\\&.starts with a dot\n.PP\nNew paragraph with a \\e and \\-x.\n"),
            std::string::npos)
      << man;
  // The default "false" is the zero value of a boolean, so nothing follows the usage text.
  EXPECT_NE(man.find(".SH OPTIONS\n.TP\n\\fB\\-\\-debug\\fR\nDebug Output\n"), std::string::npos) << man;
  EXPECT_NE(man.find(".SS \"prog pipeline diff\"\ndiff shows changes\n.PP\n\\fBUsage:\\fR prog pipeline diff NAME [flags]\n"),
            std::string::npos)
      << man;
  EXPECT_NE(man.find("\\fB\\-c\\fR, \\fB\\-\\-config\\fR \\fIstringArray\\fR\nSets config file\n"), std::string::npos);
  EXPECT_EQ(man.find("docs"), std::string::npos);

  // groff, where present, reads it without a warning.
  if (std::system("command -v groff >/dev/null 2>&1") == 0) {
    TempDir d;
    std::ofstream(d / "prog.1") << man;
    // -ww turns on all warnings and -z suppresses the formatted output, so the captured file holds
    // diagnostics alone.
    std::string cmd = "groff -man -Tutf8 -ww -z " + (d / "prog.1") + " > " + (d / "warnings") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Checked besides the exit status, since groff can warn and still return 0.
    EXPECT_EQ(readFile(d / "warnings"), "");
  }
}

}  // namespace
}  // namespace korvatine::cli
