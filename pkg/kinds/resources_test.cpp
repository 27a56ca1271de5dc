// Every resource kind of the table, through core's lookup.

#include <gtest/gtest.h>

#include <unistd.h>

#include "lib/fs/testing.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::resource {
namespace {

// A file of the clone that is a symbolic link to a file outside it: no kind
// that writes files may write through it.
TEST(ResourceKinds, NoTargetWritesThroughALinkLeavingTheClone) {
  struct Case {
    std::string kind;
    std::string link;  ///< path of the link inside the clone
    std::string content;
    Value spec;
    std::string source;
  } cases[] = {
      {"yaml", "values.yaml", "image:\n  tag: 1.0.0\n", {{"file", "values.yaml"}, {"key", "$.image.tag"}}, "2.0.0"},
      {"json", "package.json", "{\"version\": \"1.0.0\"}\n", {{"file", "package.json"}, {"key", "version"}}, "2.0.0"},
      {"toml", "Cargo.toml", "version = \"1.0.0\"\n", {{"file", "Cargo.toml"}, {"key", "version"}}, "2.0.0"},
      {"csv", "v.csv", "name,version\nnginx,1.0.0\n", {{"file", "v.csv"}, {"key", ".[0].version"}}, "2.0.0"},
      {"hcl", "main.tf", "variable \"v\" {\n  default = \"1.0.0\"\n}\n",
       {{"file", "main.tf"}, {"path", "variable.v.default"}}, "2.0.0"},
      {"terraform/file", "main.tf", "variable \"v\" {\n  default = \"1.0.0\"\n}\n",
       {{"file", "main.tf"}, {"path", "variable.v.default"}}, "2.0.0"},
      {"xml", "pom.xml", "<project><version>1.0.0</version></project>\n",
       {{"file", "pom.xml"}, {"path", "/project/version"}}, "2.0.0"},
      {"systemd", "app.service", "[Service]\nUser=old\n",
       {{"file", "app.service"}, {"section", "Service"}, {"option", "User"}}, "new"},
      {"toolversions", ".tool-versions", "nodejs 18.0.0\n", {{"file", ".tool-versions"}, {"key", "nodejs"}}, "20.0.0"},
      {"dockerfile", "Dockerfile", "ARG V=1.0.0\n",
       {{"file", "Dockerfile"}, {"instruction", {{"keyword", "ARG"}, {"matcher", "V"}}}}, "2.0.0"},
      {"file", "VERSION", "1.0.0\n", {{"file", "VERSION"}}, "2.0.0\n"},
      {"helmchart", "chart/values.yaml", "image:\n  tag: 1.0.0\n",
       {{"name", "chart"}, {"key", "$.image.tag"}, {"skippackaging", true}}, "2.0.0"},
      {"golang/gomod", "go.mod", "module example.com/m\n\ngo 1.21\n", {{"file", "go.mod"}}, "1.22"},
      {"terraform/lock", ".terraform.lock.hcl",
       "provider \"registry.terraform.io/hashicorp/null\" {\n  version = \"3.2.1\"\n  hashes = []\n}\n",
       {{"file", ".terraform.lock.hcl"}, {"provider", "hashicorp/null"}, {"platforms", {"linux_amd64"}}}, "3.2.2"},
      {"terraform/provider", "versions.tf",
       "terraform {\n  required_providers {\n    null = {\n      source  = \"hashicorp/null\"\n"
       "      version = \"3.2.1\"\n    }\n  }\n}\n",
       {{"file", "versions.tf"}, {"provider", "null"}}, "3.2.2"},
      {"bazelmod", "MODULE.bazel", "bazel_dep(name = \"rules_go\", version = \"0.1.0\")\n",
       {{"file", "MODULE.bazel"}, {"module", "rules_go"}}, "0.2.0"},
  };
  for (const auto& c : cases) {
    fs::testing::TempDir outside, clone;
    outside.write("target", c.content);
    clone.write("chart/Chart.yaml", "apiVersion: v2\nname: chart\nversion: 0.1.0\n");
    const std::string link = clone.path() + "/" + c.link;
    ASSERT_EQ(::symlink((outside.path() + "/target").c_str(), link.c_str()), 0) << c.kind;

    ResourceConfig config;
    config.Kind = c.kind;
    config.Spec = c.spec;
    auto r = New(config);
    ASSERT_TRUE(r) << c.kind << ": " << r.error().message();
    core::pathresolver::Resolver base;
    base.BaseDir = clone.path();
    base.Boundary = clone.path();
    result::Target out;
    Status st = (*r)->Target({}, c.source, nullptr, base.ForTarget(), false, out);
    EXPECT_FALSE(st) << c.kind;
    if (!st)
      EXPECT_NE(st.error().message().find("escapes the working directory"), std::string::npos) << c.kind << ": " << st.error().message();
    EXPECT_EQ(outside.read("target"), c.content) << c.kind;
  }
}

}  // namespace
}  // namespace korvatine::core::pipeline::resource
