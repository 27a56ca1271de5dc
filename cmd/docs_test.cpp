/*
 * Checks the directory snapshot on its own and then the `docs` and `man` commands from argument
 * list to exit code. The command tests go through Execute with a Runtime built from the fixture's
 * writers and an engine that runs no pipelines, so they need neither network nor environment
 * variables. Log messages, standard output and standard error are captured apart, and each test
 * looks at the stream its command should use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/app.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::cmd {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

using ::korvatine::fs::testing::readFile;
using ::korvatine::fs::testing::TempDir;


// Keys are relative to the directory, nested files keep their subdirectory, and an empty file is
// listed like the others. A trailing slash changes nothing, and a missing directory counts as
// empty.
TEST(SnapshotDir, HashesEveryFileByRelativePath) {
  TempDir d;
  d.write("a.md", "hello\n");
  d.write("sub/b.md", "");
  auto snap = snapshotDir(d.path());
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_EQ(*snap, (std::map<std::string, std::string>{
                       {"a.md", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
                       {"sub/b.md", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}));
  EXPECT_EQ(snapshotDir(d.path() + "/").value(), *snap);
  EXPECT_TRUE(snapshotDir(d / "missing").value().empty());
}

// One link that leads out fails the whole snapshot instead of being skipped, even with an ordinary
// file beside it. The message names the link, not its target.
TEST(SnapshotDir, NothingOutsideIsRead) {
  TempDir outside, d;
  outside.write("secret", "x");
  d.write("a.md", "a");
  fs::create_symlink(outside / "secret", d / "link.md");
  auto snap = snapshotDir(d.path());
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error().message(), "openat link.md: path escapes from parent");
}

// Runs a command line as the program would. The level is Info because the outcome of `docs` is
// logged with Infof. The writers belong to the fixture, not to a single run, so their text
// accumulates over several runs in one test.
class DocsTest : public log::CapturedLogTest {
 protected:
  DocsTest() : CapturedLogTest(log::LevelInfo) {}
  int run(const std::vector<std::string>& args) {
    Runtime rt;
    rt.engine = &engine;
    rt.out = &out;
    rt.err = &err;
    // Each variable reads as unset, so the machine's own environment cannot influence the result.
    rt.env = [](const std::string&) { return std::nullopt; };
    rt.version = "0.1.0";
    rt.httpGet = [](const std::string&) -> Result<std::string> { return fail("no network in tests"); };
    return Execute(args, rt);
  }
  UnavailableEngine engine;
  io::StringWriter& console = out_;
  io::StringWriter out, err;
};

// Follows one directory through several runs: 2 when pages are written first, 0 when they are
// current, 2 again after a page was edited, and 0 with a foreign file present.
TEST_F(DocsTest, WritesPagesThenFindsThemCurrent) {
  TempDir d;
  std::string dir = d.path();
  EXPECT_EQ(run({"docs", "--docs", dir}), 2);
  EXPECT_EQ(console.str(), "Documentation files updated in \"" + dir + "\"\n");
  std::string page = readFile(d / "korvatine_pipeline_diff.md");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(page.rfind("---\n"
                       "title: korvatine pipeline diff\n"
                       "description: Documentation for the command `korvatine pipeline diff`\n"
                       "lead: Documentation for the command `korvatine pipeline diff`\n"
                       "draft: false\n"
                       "images: []\n"
                       "menu:\n"
                       "  docs:\n"
                       "    parent: \"commands\"\n"
                       "weight: 130\n"
                       "toc: true\n"
                       "---\n\n"
                       "## korvatine pipeline diff\n\n",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("* [korvatine pipeline](/docs/commands/korvatine_pipeline)\t - pipeline executes"),
            std::string::npos);
  EXPECT_EQ(page.find("Auto generated"), std::string::npos);
  for (const char* absent : {"korvatine_docs.md", "korvatine_man.md", "korvatine_help.md"})
    EXPECT_FALSE(fs::exists(d / absent)) << absent;
  EXPECT_TRUE(fs::exists(d / "korvatine_completion_bash.md"));

  // The log text of the first run has to go, as the next comparison is on the whole text.
  console.clear();
  EXPECT_EQ(run({"docs", "-d", dir}), 0);
  EXPECT_EQ(console.str(), "Documentation files already up to date in \"" + dir + "\"\n");

  // A page edited by hand is put back, which counts as a change.
  d.write("korvatine_version.md", "edited");
  EXPECT_EQ(run({"docs", "-d", dir}), 2);
  // Files of its own in the directory are left alone and are no change.
  d.write("extra/notes.md", "mine");
  EXPECT_EQ(run({"docs", "-d", dir}), 0);
  EXPECT_EQ(readFile(d / "extra/notes.md"), "mine");
}

// The empty first snapshot lets the command get as far as the generator, whose failure to open a
// file then ends it with exit code 1, not the 2 of changed pages.
TEST_F(DocsTest, MissingDirectoryIsNotCreated) {
  TempDir d;
  EXPECT_EQ(run({"docs", "--docs", d / "nope"}), 1);
  EXPECT_FALSE(fs::exists(d / "nope"));
  EXPECT_NE(console.str().find("ERROR: ✗ open " + (d / "nope")), std::string::npos) << console.str();
  EXPECT_EQ(err.str().rfind("Error: open ", 0), 0u);
}

// The page goes to standard output rather than the log. Nested commands get their own section,
// while `docs` is left out.
TEST_F(DocsTest, ManPageOnStandardOutput) {
  EXPECT_EQ(run({"man"}), 0);
  EXPECT_EQ(out.str().rfind(".nh\n.TH \"KORVATINE\" \"1\"", 0), 0u);
  EXPECT_NE(out.str().find(".SS \"korvatine pipeline diff\"\n"), std::string::npos);
  EXPECT_NE(out.str().find(".SS \"korvatine completion bash\"\n"), std::string::npos);
  EXPECT_EQ(out.str().find("korvatine docs"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::cmd
