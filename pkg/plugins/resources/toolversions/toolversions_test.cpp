#include "pkg/plugins/resources/toolversions/toolversions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::toolversions {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

const std::string kFile = "nodejs 18.0.0\n# tools\n\ngolang 1.21.0 1.22.0\nruby 3.2 # pinned\nnodejs 20.0.0\n";

class ToolVersionsResource : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / name, content)); }
  std::string read(const std::string& name) { return fs::ReadFile(dir / name).value_or("<missing>"); }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  std::unique_ptr<ToolVersions> make(const Value& spec) {
    auto t = ToolVersions::New(spec);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    return t ? std::move(*t) : nullptr;
  }
  std::string err(const Status& s) const { return s ? "" : s.error().message(); }
  TempDir dir;
};

TEST_F(ToolVersionsResource, Source) {
  write(".tool-versions", kFile);
  core::result::Source r;
  ASSERT_TRUE(make({{"file", "file://.tool-versions"}, {"key", "nodejs"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "18.0.0");
  EXPECT_EQ(r.Description, "value \"18.0.0\", found in file \"" + dir / ".tool-versions" + "\", for key \"nodejs\"'");
  for (std::string key : {"golang", "ruby", "python"}) {
    core::result::Source f;
    EXPECT_EQ(err(make({{"file", ".tool-versions"}, {"key", key}})->Source({}, resolver(), f)),
              "could not find value for key \"" + key + "\" from file \"" + dir / ".tool-versions" + "\"");
  }
  core::result::Source two;
  EXPECT_EQ(err(make({{"files", {"a", "b"}}, {"key", "x"}})->Source({}, resolver(), two)), "source only supports one file");
}

TEST_F(ToolVersionsResource, ConditionOverFiles) {
  write("a", "nodejs 18.0.0\n");
  write("b", "nodejs 16.0.0\n");
  bool pass = true;
  std::string msg;
  ASSERT_TRUE(make({{"files", {"a", "b"}}, {"key", "nodejs"}})->Condition({}, "18.0.0", nullptr, resolver(), pass, msg));
  EXPECT_FALSE(pass);
  EXPECT_EQ(msg, "key \"nodejs\", from file \"" + dir / "a" + "\", is correctly set to \"18.0.0\"\nkey \"nodejs\", from file \"" +
                     dir / "b" + "\", is incorrectly set to \"16.0.0\" and should be \"18.0.0\"");
}

TEST_F(ToolVersionsResource, TargetReplacesOneLineAndKeepsTheRest) {
  write(".tool-versions", kFile);
  core::result::Target r;
  ASSERT_TRUE(make({{"file", ".tool-versions"}, {"key", "nodejs"}})->Target({}, "18.1.0", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_EQ(r.Information, "18.0.0");
  EXPECT_EQ(r.Files, std::vector<std::string>{".tool-versions"});
  EXPECT_EQ(r.Description,
            "key \"nodejs\", from file \".tool-versions\", is incorrectly set to \"18.0.0\" and should be \"18.1.0\"");
  EXPECT_EQ(read(".tool-versions"), "nodejs 18.1.0\n# tools\n\ngolang 1.21.0 1.22.0\nruby 3.2 # pinned\nnodejs 20.0.0\n");

  core::result::Target missing;
  EXPECT_EQ(err(make({{"file", ".tool-versions"}, {"key", "ruby"}})->Target({}, "3.3", nullptr, resolver().ForTarget(), false, missing)),
            "key \"ruby\" does not exist. Use createMissingKey if you want to create the key");

  write("noeol", "nodejs 1");
  core::result::Target add;
  ASSERT_TRUE(make({{"file", "noeol"}, {"key", "ruby"}, {"createmissingkey", true}})
                  ->Target({}, "3.3", nullptr, resolver().ForTarget(), false, add));
  EXPECT_EQ(add.Information, "");
  EXPECT_EQ(read("noeol"), "nodejs 1\nruby 3.3\n");
}

TEST_F(ToolVersionsResource, TargetOverFilesWritesOnlyWhenAllSucceed) {
  write("a", "nodejs 1\n");
  write("b", "nodejs 2\n");
  write("c", "other 1\n");
  core::result::Target r;
  ASSERT_TRUE(make({{"files", {"a", "b"}}, {"key", "nodejs"}})->Target({}, "2", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Files, std::vector<std::string>{"a"});
  EXPECT_EQ(read("a"), "nodejs 2\n");
  write("a", "nodejs 1\n");
  core::result::Target bad;
  EXPECT_FALSE(make({{"files", {"a", "c"}}, {"key", "nodejs"}})->Target({}, "3", nullptr, resolver().ForTarget(), false, bad));
  EXPECT_EQ(read("a"), "nodejs 1\n");

  core::result::Target dry;
  ASSERT_TRUE(make({{"file", "a"}, {"key", "nodejs"}})->Target({}, "5", nullptr, resolver().ForTarget(), true, dry));
  EXPECT_TRUE(dry.Changed);
  EXPECT_TRUE(dry.Files.empty());
  EXPECT_EQ(read("a"), "nodejs 1\n");

  core::result::Target same;
  ASSERT_TRUE(make({{"files", {"a", "b"}}, {"key", "nodejs"}, {"value", "x"}})->Target({}, "", nullptr, resolver().ForTarget(), true, same));
  core::result::Target url;
  EXPECT_EQ(err(make({{"file", "https://u:p@example.com/x"}, {"key", "k"}})->Target({}, "1", nullptr, resolver().ForTarget(), false, url)),
            "URL scheme is not supported for toolversions target: \"https://****:****@example.com/x\"");
}

struct Checkout : pr::ScmDirectoryGetter {
  explicit Checkout(std::string d) : dir(std::move(d)) {}
  std::string GetDirectory() override { return dir; }
  std::string dir;
};

// Only a missing file is reported as missing: every other cause of a failed
// read is named.
TEST_F(ToolVersionsResource, TargetNamesWhyAFileCannotBeRead) {
  ASSERT_TRUE(fs::MkdirAll(dir / "repo/adir", 0755));
  write("outside", "nodejs 1\n");
  write("repo/long", "nodejs " + std::string(70000, '1') + "\n");
  ASSERT_EQ(::mkfifo((dir / "repo/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "repo/gone", dir / "repo/dangling");
  std::filesystem::create_symlink(dir / "outside", dir / "repo/escape");
  Checkout scm(dir / "repo");
  const pr::Resolver inRepo = pr::New(&scm, dir.path(), {}).ForTarget();
  const std::string repo = dir / "repo";
  struct Case {
    std::string file, want;
  } cases[] = {
      {"missing", "file \"missing\" does not exist"},
      {"fifo", "reading .tool-versions file: open " + repo + "/fifo: not a regular file"},
      {"adir", "reading .tool-versions file: read " + repo + "/adir: is a directory"},
      {"dangling", "reading .tool-versions file: file \"" + repo + "/dangling\" is a symbolic link to a missing file"},
      {"long", "reading .tool-versions file: bufio.Scanner: token too long"},
      {"escape", "path \"escape\" escapes the working directory \"" + repo + "\""},
  };
  for (const auto& c : cases) {
    core::result::Target r;
    EXPECT_EQ(err(make({{"file", c.file}, {"key", "nodejs"}})->Target({}, "2", nullptr, inRepo, false, r)), c.want);
  }
  EXPECT_EQ(read("outside"), "nodejs 1\n");
}

TEST(ToolVersionsSpec, Validation) {
  EXPECT_EQ(ToolVersions::New(Value::object()).error().message(), "wrong spec content");
  EXPECT_TRUE(ToolVersions::New(Value{{"file", "a"}, {"files", {"b"}}, {"key", "k"}}).error().is(ErrWrongSpec));
}

}  // namespace
}  // namespace korvatine::plugins::resources::toolversions
