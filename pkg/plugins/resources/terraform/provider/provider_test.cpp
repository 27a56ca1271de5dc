/*
 * Runs the provider resource end to end on small Terraform files in a temporary directory, and
 * once on a file served over HTTP. Targets are checked by their report and by the exact text left
 * on disk, conditions by their verdict and message. The fixture's helpers write and read files and
 * build resources from specs, and the two constants hold one file before and after an update.
 */
#include "pkg/plugins/resources/terraform/provider/provider.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::terraform::provider {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

// An empty string stands for success, so an unexpected failure shows its message in the
// comparison.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

const std::string kVersions =
    "terraform {\n  required_providers {\n    aws = {\n      source = \"hashicorp/aws\"\n      version = \"~> 5.0\"\n"
    "    }\n  }\n}\n";
// Besides the new constraint, the rewrite aligns the equals signs: "source" is one letter shorter
// than "version" and gains a space.
const std::string kUpdated =
    "terraform {\n  required_providers {\n    aws = {\n      source  = \"hashicorp/aws\"\n      version = \"~> 5.1\"\n"
    "    }\n  }\n}\n";

class TerraformProviderResource : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / name, content)); }
  std::string read(const std::string& name) { return fs::ReadFile(dir / name).value_or("<missing>"); }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  std::unique_ptr<TerraformProvider> make(const Value& spec) {
    return resources::testing::New<TerraformProvider>(spec);
  }
  TempDir dir;
};

// A dry run, a real run and a repeat on one resource. The real run must still report the change
// from "~> 5.0", so the text edited in the dry run may not carry over; the repeat then finds
// nothing to do.
TEST_F(TerraformProviderResource, TargetRewritesAndReports) {
  write("versions.tf", kVersions);
  auto t = make({{"file", "file://versions.tf"}, {"provider", "aws"}});
  for (bool dryRun : {true, false}) {
    core::result::Target r;
    ASSERT_EQ(err(t->Target({}, "~> 5.1", nullptr, resolver(), dryRun, r)), "");
    EXPECT_EQ(r.Result, core::result::ATTENTION);
    EXPECT_TRUE(r.Changed);
    EXPECT_EQ(r.Information, "~> 5.0");
    EXPECT_EQ(r.Description, "changes detected:\n\t\"aws\" updated from \"~> 5.0\" to \"~> 5.1\" in file \"versions.tf\"");
    EXPECT_EQ(r.Files, std::vector<std::string>{"versions.tf"});
    EXPECT_EQ(read("versions.tf"), dryRun ? kVersions : kUpdated);
  }
  core::result::Target again;
  ASSERT_EQ(err(t->Target({}, "~> 5.1", nullptr, resolver(), false, again)), "");
  EXPECT_EQ(again.Result, core::result::SUCCESS);
  EXPECT_EQ(again.Description, "no changes detected:\n\t\"aws\" already set to \"~> 5.1\", from file \"versions.tf\", ");
}

// With two terraform blocks, the reported old value is the later block's 2.0, but the update
// changes both. The new constraint comes from the spec's value, as the source is empty.
TEST_F(TerraformProviderResource, LaterBlockIsCurrentAndBothAreRewritten) {
  write("a.tf", "terraform {\n  required_providers {\n    aws = { version = \"1.0\" }\n  }\n}\n"
                "terraform {\n  required_providers {\n    aws = { version = \"2.0\" }\n  }\n}\n");
  write("b.tf", kVersions);
  auto t = make({{"files", {"a.tf", "b.tf"}}, {"provider", "aws"}, {"value", "3.0"}});
  core::result::Target r;
  ASSERT_EQ(err(t->Target({}, "", nullptr, resolver(), false, r)), "");
  EXPECT_EQ(r.Description,
            "changes detected:\n\t\"aws\" updated from \"2.0\" to \"3.0\" in file \"a.tf\"\n\t\"aws\" updated from "
            "\"~> 5.0\" to \"3.0\" in file \"b.tf\"");
  EXPECT_EQ(r.Files, (std::vector<std::string>{"a.tf", "b.tf"}));
  EXPECT_EQ(read("a.tf"), "terraform {\n  required_providers {\n    aws = { version = \"3.0\" }\n  }\n}\n"
                          "terraform {\n  required_providers {\n    aws = { version = \"3.0\" }\n  }\n}\n");
}

// No case may touch a file, even when a valid one is listed beside a failing one.
TEST_F(TerraformProviderResource, FailuresWriteNothing) {
  write("plain.tf", "terraform {\n  required_providers {\n    aws = \"~> 5.0\"\n  }\n}\n");
  // The literal part "~> " is enough for the constraint to be read, so this case gets past the
  // lookup and fails only when the update refuses a string with an interpolation.
  write("template.tf", "terraform {\n  required_providers {\n    aws = { version = \"~> ${var.v}\" }\n  }\n}\n");
  write("ok.tf", kVersions);
  struct Case {
    Value spec;
    std::string want;
  } cases[] = {
      {{{"file", "plain.tf"}, {"provider", "aws"}}, "✗ cannot find value for \"aws\" from file \"plain.tf\""},
      {{{"file", "ok.tf"}, {"provider", "hashicorp/aws"}}, "✗ cannot find value for \"hashicorp/aws\" from file \"ok.tf\""},
      {{{"files", {"ok.tf", "template.tf"}}, {"provider", "aws"}},
       "cannot update provider \"aws\" in file \"template.tf\": its version is not a plain quoted string"},
      {{{"file", "nope.tf"}, {"provider", "aws"}}, "✗ The specified file \"" + dir / "nope.tf" + "\" does not exist"},
      {{{"file", "http://example.test/versions.tf"}, {"provider", "aws"}},
       "✗ URL scheme is not supported for HCL target: \"http://example.test/versions.tf\""},
  };
  for (const auto& c : cases) {
    auto t = make(c.spec);
    core::result::Target r;
    EXPECT_EQ(err(t->Target({}, "~> 9.0", nullptr, resolver(), false, r)), c.want) << c.spec.dump();
  }
  EXPECT_EQ(read("ok.tf"), kVersions);
}

// Both verdicts come from one resource, so the second call must replace the first one's result and
// message.
TEST_F(TerraformProviderResource, ConditionAndSpec) {
  write("versions.tf", kVersions);
  auto t = make({{"file", "versions.tf"}, {"provider", "aws"}});
  bool pass = false;
  std::string message;
  ASSERT_EQ(err(t->Condition({}, "~> 5.0", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "Path \"aws\", from file \"versions.tf\", is correctly set to \"~> 5.0\"");
  ASSERT_EQ(err(t->Condition({}, "~> 6.0", nullptr, resolver(), pass, message)), "");
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "Path \"aws\", from file \"versions.tf\", is incorrectly set to \"~> 5.0\" and should be \"~> 6.0\"");
  // The two files were never written; the error about their number shows that it is checked before
  // reading.
  auto two = make({{"files", {"a.tf", "b.tf"}}, {"provider", "aws"}});
  EXPECT_EQ(err(two->Condition({}, "1", nullptr, resolver(), pass, message)),
            "✗ terraform/provider condition only supports one file");
  core::result::Source s;
  EXPECT_EQ(err(t->Source({}, resolver(), s)), "Source not supported for the plugin terraform/provider");

  io::StringWriter out;
  auto stop = log::Capture(&out);
  auto bad = TerraformProvider::New(Value::object());
  // Capturing stops before ASSERT_FALSE, which could otherwise return with the log still
  // redirected.
  stop();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrWrongSpec));
  EXPECT_NE(out.str().find("terraform/provider file undefined"), std::string::npos);
  EXPECT_NE(out.str().find("terraform/provider provider undefined"), std::string::npos);
}

// A condition may read an http address, while a target with such an address is refused because
// there is no file to write back.
TEST_F(TerraformProviderResource, ConditionReadsAnAddress) {
  http::testing::TestServer server;
  // The route is registered before the server starts, so it is in place for the first request.
  server.server().Get("/versions.tf", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kVersions, "text/plain");
  });
  server.Start();
  auto t = make({{"file", server.URL("/versions.tf")}, {"provider", "aws"}});
  bool pass = false;
  std::string message;
  ASSERT_EQ(err(t->Condition({}, "~> 5.0", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass) << message;
}

}  // namespace
}  // namespace korvatine::plugins::resources::terraform::provider
