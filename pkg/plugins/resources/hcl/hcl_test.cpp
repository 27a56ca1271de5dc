#include "pkg/plugins/resources/hcl/hcl.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::hcl {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

const std::string kMain =
    "terraform {\n  required_version = \">= 1.0\"\n}\n"
    "resource \"aws_instance\" \"web\" {\n  ami = \"ami-1\"\n  instance_type = \"t2.micro\"\n}\n";

class HclResource : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / name, content)); }
  std::string read(const std::string& name) { return fs::ReadFile(dir / name).value_or("<missing>"); }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }

  std::unique_ptr<Hcl> make(const Value& spec) { return resources::testing::New<Hcl>(spec); }
  std::string err(const Status& s) const { return s ? "" : s.error().message(); }

  TempDir dir;
};

TEST_F(HclResource, SourceReadsUnquotedValues) {
  write("main.tf", kMain + "locals {\n  n = 3 # three\n  l = [\"a\"]\n  e = \"a\\\"b\" # c\n}\n");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"resource.aws_instance.web.ami", "ami-1"},
      {"terraform.required_version", ">= 1.0"},
      {"locals.n", "3"},
      {"locals.l", "[\"a\"]"},
      {"locals.e", "a\"b"},
  };
  for (const auto& c : cases) {
    auto h = make({{"file", "file://main.tf"}, {"path", c.path}});
    core::result::Source r;
    ASSERT_TRUE(h->Source({}, resolver(), r)) << c.path;
    EXPECT_EQ(r.Information, c.want) << c.path;
    EXPECT_EQ(r.Result, core::result::SUCCESS);
  }
  auto h = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}});
  core::result::Source r;
  ASSERT_TRUE(h->Source({}, resolver(), r));
  EXPECT_EQ(r.Description, "value \"ami-1\", found in file \"main.tf\", for path \"resource.aws_instance.web.ami\"'");
}

TEST_F(HclResource, SourceFailures) {
  write("main.tf", kMain);
  write("bad.tf", "a = \n");
  struct Case {
    Value spec;
    std::string want;
  } cases[] = {
      {{{"file", "main.tf"}, {"path", "resource.aws_instance.ami"}},
       "✗ cannot find value for path \"resource.aws_instance.ami\" from file \"main.tf\""},
      {{{"file", "nope.tf"}, {"path", "a"}}, "reading hcl file: ✗ The specified file \"" + dir / "nope.tf" + "\" does not exist"},
      {{{"files", {"main.tf", "bad.tf"}}, {"path", "a"}}, "✗ HCL source only supports one file"},
      {{{"file", "bad.tf"}, {"path", "a"}},
       "failed to parse input: " + dir / "bad.tf" + ":1,5: Invalid expression; Expected the start of an expression, but "
       "found an invalid expression token."},
  };
  for (const auto& c : cases) {
    auto h = make(c.spec);
    core::result::Source r;
    EXPECT_EQ(err(h->Source({}, resolver(), r)), c.want) << c.spec.dump();
  }
}

TEST_F(HclResource, Condition) {
  write("main.tf", kMain);
  auto h = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}});
  bool pass = false;
  std::string msg;
  ASSERT_TRUE(h->Condition({}, "ami-1", nullptr, resolver(), pass, msg));
  EXPECT_TRUE(pass);
  EXPECT_EQ(msg, "Path \"resource.aws_instance.web.ami\", from file \"main.tf\", is correctly set to \"ami-1\"");
  auto v = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}, {"value", "ami-2"}});
  ASSERT_TRUE(v->Condition({}, "ami-1", nullptr, resolver(), pass, msg));
  EXPECT_FALSE(pass);
  EXPECT_EQ(msg,
            "Path \"resource.aws_instance.web.ami\", from file \"main.tf\", is incorrectly set to \"ami-1\" and should "
            "be \"ami-2\"");
  auto missing = make({{"file", "main.tf"}, {"path", "x"}});
  EXPECT_FALSE(missing->Condition({}, "ami-1", nullptr, resolver(), pass, msg));
}

TEST_F(HclResource, TargetWritesAlignedAndIsIdempotent) {
  write("main.tf", kMain);
  auto h = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}});
  core::result::Target r;
  ASSERT_TRUE(h->Target({}, "ami-2", nullptr, resolver().ForTarget(), false, r)) << "";
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Information, "ami-1");
  EXPECT_EQ(r.NewInformation, "ami-2");
  EXPECT_EQ(r.Files, std::vector<std::string>{"main.tf"});
  EXPECT_EQ(r.Description,
            "changes detected:\n\tpath \"resource.aws_instance.web.ami\" updated from \"ami-1\" to \"ami-2\" in file \"main.tf\"");
  const std::string want =
      "terraform {\n  required_version = \">= 1.0\"\n}\n"
      "resource \"aws_instance\" \"web\" {\n  ami           = \"ami-2\"\n  instance_type = \"t2.micro\"\n}\n";
  EXPECT_EQ(read("main.tf"), want);

  auto again = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}});
  core::result::Target r2;
  ASSERT_TRUE(again->Target({}, "ami-2", nullptr, resolver().ForTarget(), false, r2));
  EXPECT_EQ(r2.Result, core::result::SUCCESS);
  EXPECT_FALSE(r2.Changed);
  EXPECT_EQ(r2.Description,
            "no changes detected:\n\tpath \"resource.aws_instance.web.ami\" already set to \"ami-2\", from file \"main.tf\", ");
  EXPECT_EQ(read("main.tf"), want);
}

TEST_F(HclResource, TargetValueForms) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"42", "42"},       {"-7", "-7"},           {"1.5", "\"1.5\""},   {"true", "\"true\""},
      {"word", "\"word\""}, {"+5", "\"+5\""},     {"a\"b", "\"a\\\"b\""}, {"${x}", "\"$${x}\""},
      {"99999999999999999999", "\"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    write("v.tf", "x = \"old\"\n");
    auto h = make({{"file", "v.tf"}, {"path", "x"}, {"value", c.value}});
    core::result::Target r;
    ASSERT_TRUE(h->Target({}, "", nullptr, resolver().ForTarget(), false, r)) << c.value;
    EXPECT_EQ(read("v.tf"), "x = " + c.written + "\n") << c.value;
    // The file now reads back as the value written.
    auto again = make({{"file", "v.tf"}, {"path", "x"}, {"value", c.value}});
    core::result::Target r2;
    ASSERT_TRUE(again->Target({}, "", nullptr, resolver().ForTarget(), false, r2));
    EXPECT_EQ(r2.Result, core::result::SUCCESS) << c.value;
  }
}

TEST_F(HclResource, SeveralFilesWriteOnlyWhenEveryEditSucceeds) {
  write("a.tf", "x = \"1\"\n");
  write("b.tf", "x = \"2\"\n");
  write("c.tf", "y = \"1\"\n");
  auto h = make({{"files", {"b.tf", "a.tf"}}, {"path", "x"}});
  core::result::Target r;
  ASSERT_TRUE(h->Target({}, "2", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_EQ(r.Files, std::vector<std::string>{"a.tf"});
  EXPECT_EQ(r.Description,
            "changes detected:\n\tpath \"x\" already set to \"2\", from file \"b.tf\", \n\tpath \"x\" updated from \"1\" to "
            "\"2\" in file \"a.tf\"");
  EXPECT_EQ(read("a.tf"), "x = 2\n");

  write("a.tf", "x = \"1\"\n");
  auto partial = make({{"files", {"a.tf", "c.tf"}}, {"path", "x"}});
  core::result::Target r2;
  EXPECT_EQ(err(partial->Target({}, "3", nullptr, resolver().ForTarget(), false, r2)),
            "✗ cannot find value for path \"x\" from file \"c.tf\"");
  EXPECT_EQ(read("a.tf"), "x = \"1\"\n");
}

TEST_F(HclResource, DryRunAndRefusals) {
  write("main.tf", kMain);
  auto h = make({{"file", "main.tf"}, {"path", "resource.aws_instance.web.ami"}});
  core::result::Target r;
  ASSERT_TRUE(h->Target({}, "ami-2", nullptr, resolver().ForTarget(), true, r));
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_EQ(read("main.tf"), kMain);

  auto url = make({{"file", "https://user:secret@example.com/main.tf"}, {"path", "a"}});
  core::result::Target r2;
  EXPECT_EQ(err(url->Target({}, "x", nullptr, resolver().ForTarget(), false, r2)),
            "✗ URL scheme is not supported for HCL target: \"https://****:****@example.com/main.tf\"");
  Value shown = url->ReportConfig().encode(record::Encoding{});
  EXPECT_EQ(shown.dump().find("secret"), std::string::npos) << shown.dump();

  // With a checkout boundary, paths may not leave it.
  TempDir outside;
  auto escape = make({{"file", "../x.tf"}, {"path", "a"}});
  pr::Resolver confined = resolver();
  confined.Boundary = dir.path();
  core::result::Target r3;
  EXPECT_NE(err(escape->Target({}, "x", nullptr, confined.ForTarget(), false, r3)).find("escapes the working directory"),
            std::string::npos);
}

TEST(HclSpec, ValidationLogsEveryProblem) {
  io::StringWriter w;
  auto stop = log::Capture(&w);
  auto h = Hcl::New(Value{{"file", "a"}, {"files", {"b"}}});
  auto none = Hcl::New(Value::object());
  stop();
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().is(ErrWrongSpec));
  EXPECT_EQ(h.error().message(), "wrong spec content");
  EXPECT_NE(w.str().find("hcl path undefined"), std::string::npos);
  EXPECT_NE(w.str().find("parameter \"file\" and \"files\" are mutually exclusive"), std::string::npos);
  EXPECT_NE(w.str().find("hcl file undefined"), std::string::npos);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace korvatine::plugins::resources::hcl
