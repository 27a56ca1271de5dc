#include "pkg/plugins/resources/xml/xml.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::xml {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

const std::string kPom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    1.0\n  </version>\n"
    "  <name>it's</name>\n  <empty></empty>\n</project>\n";

class XmlResource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::WriteFile(dir / "pom.xml", kPom)); }
  std::string read() { return fs::ReadFile(dir / "pom.xml").value_or("<missing>"); }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  std::unique_ptr<XML> make(const std::string& path, const std::string& value = "") {
    Value spec{{"file", "file://pom.xml"}, {"path", path}};
    if (!value.empty()) spec["value"] = value;
    auto x = XML::New(spec);
    EXPECT_TRUE(x) << (x ? "" : x.error().message());
    return x ? std::move(*x) : nullptr;
  }
  std::string err(const Status& s) const { return s ? "" : s.error().message(); }
  std::string pom() const { return dir / "pom.xml"; }
  TempDir dir;
};

TEST_F(XmlResource, SourceAndCondition) {
  core::result::Source r;
  ASSERT_TRUE(make("/project/version")->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "1.0");
  EXPECT_EQ(r.Description, "value \"1.0\" found at path \"/project/version\" in the xml file \"" + pom() + "\"");
  core::result::Source missing;
  EXPECT_EQ(err(make("/project/nope")->Source({}, resolver(), missing)),
            "cannot find value for path \"/project/nope\" from file \"" + pom() + "\"");

  bool pass = false;
  std::string msg;
  ASSERT_TRUE(make("/project/version")->Condition({}, "1.0\n", nullptr, resolver(), pass, msg));
  EXPECT_TRUE(pass);
  EXPECT_EQ(msg, "Path \"/project/version\", from file \"" + pom() + "\", is correctly set to 1.0\n");
  ASSERT_TRUE(make("/project/nope")->Condition({}, "1.0", nullptr, resolver(), pass, msg));
  EXPECT_FALSE(pass);
  EXPECT_EQ(msg, "nothing found in path \"/project/nope\" from file \"" + pom() + "\"");
  ASSERT_TRUE(make("/project/name", "x")->Condition({}, "ignored", nullptr, resolver(), pass, msg));
  EXPECT_FALSE(pass);
  EXPECT_EQ(msg, "Path \"/project/name\", from file \"" + pom() + "\", is incorrectly set to \"it's\" and should be \"x\"");
}

TEST_F(XmlResource, TargetRewritesInPlace) {
  core::result::Target r;
  ASSERT_TRUE(make("/project/version")->Target({}, "2.0", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_EQ(r.Description, "path \"/project/version\" updated from \"1.0\" to \"2.0\" in file \"" + pom() + "\"");
  EXPECT_EQ(r.Files, std::vector<std::string>{"pom.xml"});
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    2.0\n  </version>\n"
      "  <name>it&apos;s</name>\n  <empty/>\n</project>\n";
  EXPECT_EQ(read(), want);
  core::result::Target again;
  ASSERT_TRUE(make("/project/version")->Target({}, "2.0", nullptr, resolver().ForTarget(), false, again));
  EXPECT_EQ(again.Result, core::result::SUCCESS);
  EXPECT_EQ(again.Description, "path \"/project/version\" already set to \"2.0\" in file \"" + pom() + "\"");
  EXPECT_EQ(read(), want);
}

TEST_F(XmlResource, TargetDryRunAndFailures) {
  core::result::Target r;
  ASSERT_TRUE(make("/project/version")->Target({}, "3.0", nullptr, resolver().ForTarget(), true, r));
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(read(), kPom);
  core::result::Target nope;
  EXPECT_EQ(err(make("/project/nope")->Target({}, "3.0", nullptr, resolver().ForTarget(), false, nope)),
            "nothing found at path \"/project/nope\" from file \"" + pom() + "\"");
  auto url = XML::New(Value{{"file", "https://u:p@example.com/pom.xml"}, {"path", "a"}});
  ASSERT_TRUE(url);
  core::result::Target u;
  EXPECT_EQ(err((*url)->Target({}, "1", nullptr, resolver().ForTarget(), false, u)),
            "URL scheme is not supported for XML target: \"https://****:****@example.com/pom.xml\"");
  ASSERT_TRUE(fs::WriteFile(dir / "pom.xml", "<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><p>&x;</p>"));
  core::result::Source s;
  EXPECT_EQ(err(make("/p")->Source({}, resolver(), s)),
            "loading document: XML syntax error on line 1: invalid character entity &x;");
}

TEST(XmlSpec, Validation) {
  auto x = XML::New(Value::object());
  ASSERT_FALSE(x);
  EXPECT_TRUE(x.error().is(ErrWrongSpec));
}

}  // namespace
}  // namespace korvatine::plugins::resources::xml
