// Pipelines with hcl and terraform/file resources run by the built binary on
// a Terraform file: what sources read, what targets write and that a second
// run finds nothing to change.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

const std::string kMain =
    "terraform {\n  required_version = \">= 1.0\"\n}\n"
    "resource \"aws_instance\" \"web\" {\n  ami = \"ami-1\"\n  instance_type = \"t2.micro\"\n}\n";

// Two sources read the file; a target of `kind` writes `value` to the ami.
std::string manifest(const std::string& kind, const std::string& value) {
  return "name: hcl pipeline\n"
         "sources:\n"
         "  ami:\n"
         "    kind: " + kind + "\n"
         "    spec:\n"
         "      file: main.tf\n"
         "      path: resource.aws_instance.web.ami\n"
         "  version:\n"
         "    kind: " + kind + "\n"
         "    spec:\n"
         "      file: main.tf\n"
         "      path: terraform.required_version\n"
         "targets:\n"
         "  ami:\n"
         "    name: update the ami\n"
         "    kind: " + kind + "\n"
         "    sourceid: ami\n"
         "    spec:\n"
         "      file: main.tf\n"
         "      path: resource.aws_instance.web.ami\n"
         "      value: '" + value + "'\n";
}

class HclPipeline : public PipelineFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(HclPipeline, DiffThenApplyThenNothingToDo) {
  s.write("main.tf", kMain);
  s.write("manifest.yaml", manifest(GetParam(), "ami-2"));

  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("main.tf"), kMain);
  EXPECT_TRUE(contains(output, "value \"ami-1\", found in file \"main.tf\", for path \"resource.aws_instance.web.ami\"'")) << output;
  EXPECT_TRUE(contains(output, "value \">= 1.0\", found in file \"main.tf\", for path \"terraform.required_version\"'")) << output;
  const std::string changed =
      "changes detected:\n\tpath \"resource.aws_instance.web.ami\" updated from \"ami-1\" to \"ami-2\" in file \"main.tf\"";
  EXPECT_TRUE(contains(output, changed)) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;

  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, changed)) << output;
  const std::string written =
      "terraform {\n  required_version = \">= 1.0\"\n}\n"
      "resource \"aws_instance\" \"web\" {\n  ami           = \"ami-2\"\n  instance_type = \"t2.micro\"\n}\n";
  EXPECT_EQ(s.read("main.tf"), written);

  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no changes detected:\n\tpath \"resource.aws_instance.web.ami\" already set to \"ami-2\"")) << output;
  EXPECT_FALSE(contains(output, "⚠")) << output;
  EXPECT_EQ(s.read("main.tf"), written);
}

TEST_P(HclPipeline, NumbersBareEverythingElseQuoted) {
  struct Case {
    std::string value, line;
  } cases[] = {{"42", "  ami           = 42\n"}, {"1.5", "  ami           = \"1.5\"\n"}, {"true", "  ami           = \"true\"\n"}};
  for (const auto& c : cases) {
    s.write("main.tf", kMain);
    s.write("manifest.yaml", manifest(GetParam(), c.value));
    RunResult r = run("apply");
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_TRUE(contains(s.read("main.tf"), c.line)) << s.read("main.tf");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HclPipeline, ::testing::Values("hcl", "terraform/file"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           return i.param == "hcl" ? std::string("hcl") : std::string("terraform_file");
                         });

}  // namespace
}  // namespace korvatine::e2e
