#include "pkg/plugins/resources/toolversions/toolversions.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::toolversions {
namespace {

namespace pr = utils::pathresolver;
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

TEST(ToolVersionsSpec, Validation) {
  EXPECT_EQ(ToolVersions::New(Value::object()).error().message(), "wrong spec content");
  EXPECT_TRUE(ToolVersions::New(Value{{"file", "a"}, {"files", {"b"}}, {"key", "k"}}).error().is(ErrWrongSpec));
}

}  // namespace
}  // namespace korvatine::plugins::resources::toolversions
