/*
 * Runs the file search over a small tree in a temporary directory and compares the exact lists it
 * returns, order included. The fixture builds on the one that captures the log, so tests can also
 * check the messages written on the way. Refused patterns and failed walks are checked by their
 * full error text.
 */
#include "pkg/plugins/utils/pathpattern.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/fs/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::utils {
namespace {

namespace log = core::log;

class PathPatternTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    // This override replaces the base version, so the base set-up has to be called by hand.
    CapturedLogTest::SetUp();
    dir_.write("charts/a/values.yaml", "");
    dir_.write("charts/a/b/values.yaml", "");
    dir_.write("charts/b/values.yaml", "");
    dir_.write("charts/b/other.yaml", "");
    dir_.write("values.yaml", "");
  }
  // For patterns that must succeed; tests of refusals call the function directly to get at the
  // error.
  std::vector<std::string> find(const std::string& pattern) {
    auto r = FindFilesMatchingPathPattern(dir_.path(), pattern);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<std::string>{};
  }
  fs::testing::TempDir dir_;
};

using Paths = std::vector<std::string>;

TEST_F(PathPatternTest, RelativePatterns) {
  // "*" stops at "/", so charts/a/b/values.yaml is not found.
  EXPECT_EQ(find("charts/*/values.yaml"), (Paths{"charts/a/values.yaml", "charts/b/values.yaml"}));
  EXPECT_NE(out_.str().find("DEBUG: Found 2 files matching \"charts/*/values.yaml\"\n"), std::string::npos);
  // The expected order is that of the walk: directory a before b, then other.yaml before
  // values.yaml.
  EXPECT_EQ(find("charts/?/*.yaml"), (Paths{"charts/a/values.yaml", "charts/b/other.yaml", "charts/b/values.yaml"}));
  EXPECT_EQ(find("charts/[a]/values.yaml"), (Paths{"charts/a/values.yaml"}));
  EXPECT_EQ(find("file://values.yaml"), (Paths{"values.yaml"}));
  // No match is a success with an empty list, not an error.
  EXPECT_EQ(find("*.json"), Paths{});
  EXPECT_EQ(find("charts"), Paths{}) << "directories are never results";
}

TEST_F(PathPatternTest, AbsolutePatternsGiveAbsolutePaths) {
  // The walk starts at the "charts" directory, the last one before the "*", yet the results keep
  // their full paths.
  EXPECT_EQ(find(dir_ / "charts/*/values.yaml"), (Paths{dir_ / "charts/a/values.yaml", dir_ / "charts/b/values.yaml"}));
  EXPECT_EQ(find("file://" + (dir_ / "values.yaml")), (Paths{dir_ / "values.yaml"}));
}

TEST_F(PathPatternTest, EmptyRootIsTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The working directory belongs to the whole process, so it is put back before `r` is checked; a
  // failed assertion would otherwise leave later tests in the temporary directory.
  ASSERT_EQ(::chdir((dir_ / "charts").c_str()), 0);
  auto r = FindFilesMatchingPathPattern("", "*/values.yaml");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Paths{"a/values.yaml", "b/values.yaml"}));
}

TEST_F(PathPatternTest, AddressesAndRefusals) {
  EXPECT_EQ(find("https://example.com/x.yaml"), (Paths{"https://example.com/x.yaml"}));
  EXPECT_NE(out_.str().find("DEBUG: file path is an URL, skipping file search\n"), std::string::npos);
  auto m = FindFilesMatchingPathPattern(dir_.path(), "manifest://x.yaml");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(),
            "pattern \"manifest://x.yaml\" is not supported: \"searchpattern\" does not accept \"manifest://\" paths");
  // The pattern is tried against an empty name before the walk, so it is refused whatever files
  // exist.
  auto bad = FindFilesMatchingPathPattern(dir_.path(), "charts/[");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unable to match \"charts/[\": syntax error in pattern");
  auto missing = FindFilesMatchingPathPattern(dir_ / "none", "*");
  ASSERT_FALSE(missing);
  std::string none = dir_ / "none";
  // The text appears twice because the walk's callback wraps the lstat error and the caller wraps
  // the result again.
  EXPECT_EQ(missing.error().message(), "unable to walk \"" + none + "\": unable to walk \"" + none + "\": lstat " +
                                           none + ": no such file or directory");
  // The callback also logs the error before it returns it.
  EXPECT_NE(out_.str().find("ERROR: \n✗ File " + none + ": lstat"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::utils
