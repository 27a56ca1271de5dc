// Pipelines with terraform/provider, terraform/lock and terraform/registry
// resources run by the built binary; the registry is a TLS fake on
// 127.0.0.1 whose checksum lists are signed by a throwaway key.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "lib/testservers/terraform/registry.hpp"

namespace korvatine::e2e {
namespace {

class TerraformPipeline : public PipelineFixture {};

TEST_F(TerraformPipeline, ProviderConstraintIsRewrittenInCanonicalLayout) {
  s.write("versions.tf",
          "terraform {\n"
          "  required_providers {\n"
          "    aws = {\n"
          "      source    =    \"hashicorp/aws\"\n"
          "         version = \"~> 5.0\"\n"
          "    }\n"
          "  }\n"
          "}\n");
  s.write("manifest.yaml",
          "name: provider\n"
          "targets:\n"
          "  aws:\n"
          "    name: aws constraint\n"
          "    kind: terraform/provider\n"
          "    disablesourceinput: true\n"
          "    spec:\n      file: versions.tf\n      provider: aws\n      value: \"~> 5.1\"\n");
  RunResult r = run("apply");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "\"aws\" updated from \"~> 5.0\" to \"~> 5.1\" in file \"versions.tf\"")) << output;
  EXPECT_EQ(s.read("versions.tf"),
            "terraform {\n"
            "  required_providers {\n"
            "    aws = {\n"
            "      source  = \"hashicorp/aws\"\n"
            "      version = \"~> 5.1\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no changes detected:")) << output;
}

class TerraformRegistryPipeline : public TerraformPipeline {
 protected:
  testservers::FakeTerraformRegistry registry;

  std::string lockFile(const std::string& nullBlock) const {
    return "# This file is maintained automatically by \"terraform init\".\n"
           "# Manual edits may be lost in future updates.\n"
           "\n"
           "provider \"registry.terraform.io/hashicorp/aws\" {\n"
           "  version     = \"5.31.0\"\n"
           "  constraints = \"~> 5.0\"\n"
           "  hashes = [\n"
           "    \"h1:aws\",\n"
           "  ]\n"
           "}\n"
           "\n" +
           nullBlock;
  }
  std::string lockManifest(const std::string& provider) const {
    return "name: lock\n"
           "sources:\n"
           "  version:\n"
           "    kind: shell\n"
           "    spec:\n      command: echo 3.2.2\n"
           "targets:\n"
           "  null:\n"
           "    name: null provider\n"
           "    kind: terraform/lock\n"
           "    sourceid: version\n"
           "    spec:\n"
           "      file: .terraform.lock.hcl\n"
           "      provider: " + provider + "\n"
           "      platforms: [linux_amd64, darwin_arm64]\n";
  }
};

TEST_F(TerraformRegistryPipeline, LockHashesComeFromTheSignedRegistry) {
  const std::string before = lockFile("provider \"" + registry.host() + "/hashicorp/null\" {\n"
                                      "  version = \"3.2.1\"\n"
                                      "  constraints = \"3.2.1\"\n"
                                      "  hashes = [\"h1:old\", \"zh:old\"]\n"
                                      "}\n");
  s.write(".terraform.lock.hcl", before);
  s.write("manifest.yaml", lockManifest(registry.host() + "/hashicorp/null"));

  std::string hashes = "    \"" + registry.h1("darwin_arm64") + "\",\n    \"" + registry.h1("linux_amd64") + "\",\n";
  if (registry.h1("darwin_arm64") > registry.h1("linux_amd64"))
    hashes = "    \"" + registry.h1("linux_amd64") + "\",\n    \"" + registry.h1("darwin_arm64") + "\",\n";
  for (const auto& zh : registry.zh()) hashes += "    \"" + zh + "\",\n";
  const std::string want = lockFile("provider \"" + registry.host() + "/hashicorp/null\" {\n"
                                    "  version     = \"3.2.2\"\n"
                                    "  constraints = \"3.2.2\"\n"
                                    "  hashes = [\n" + hashes +
                                    "  ]\n"
                                    "}\n");
  const std::string message = "\"" + registry.host() + "/hashicorp/null\" updated from \"3.2.1\" to \"3.2.2\" in file "
                              "\".terraform.lock.hcl\"";

  RunResult r = run("diff", registry.env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, message)) << output;
  EXPECT_EQ(s.read(".terraform.lock.hcl"), before);

  r = run("apply", registry.env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, message)) << output;
  EXPECT_EQ(s.read(".terraform.lock.hcl"), want);

  r = run("apply", registry.env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no changes detected:")) << output;
}

TEST_F(TerraformRegistryPipeline, AnUnverifiedChecksumListIsNotTrusted) {
  const std::string before = lockFile("provider \"" + registry.host() + "/badsig/null\" {\n"
                                      "  version = \"3.2.1\"\n"
                                      "  hashes  = [\"h1:old\"]\n"
                                      "}\n");
  s.write(".terraform.lock.hcl", before);
  s.write("manifest.yaml", lockManifest(registry.host() + "/badsig/null"));
  RunResult r = run("apply", registry.env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "failed to query provider locks for provider: \"" + registry.host() +
                                   "/badsig/null\", version: \"3.2.2\", platforms: [\"linux_amd64\" \"darwin_arm64\"]"))
      << output;
  EXPECT_TRUE(contains(output, "does not verify")) << output;
  EXPECT_EQ(s.read(".terraform.lock.hcl"), before);
}

TEST_F(TerraformRegistryPipeline, RegistryVersionsOfProvidersAndModules) {
  s.write("manifest.yaml",
          "name: registry\n"
          "sources:\n"
          "  aws:\n"
          "    kind: terraform/registry\n"
          "    spec:\n      type: provider\n      hostname: \"" + registry.host() + "\"\n"
          "      namespace: hashicorp\n      name: aws\n"
          "conditions:\n"
          "  published:\n"
          "    kind: terraform/registry\n"
          "    sourceid: aws\n"
          "    spec:\n      type: provider\n      rawstring: \"" + registry.host() + "/hashicorp/aws\"\n");
  RunResult r = run("diff", registry.env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Terraform registry version 10.0.0 found")) << output;
  EXPECT_TRUE(contains(output, "Terraform registry version \"10.0.0\" available")) << output;
  EXPECT_TRUE(contains(registry.requests(), "GET /v1/providers/hashicorp/aws/versions\n")) << registry.requests();

  s.write("manifest.yaml",
          "name: registry\n"
          "sources:\n"
          "  module:\n"
          "    kind: terraform/registry\n"
          "    spec:\n      type: module\n      rawstring: \"" + registry.host() + "/ns/two/aws\"\n");
  r = run("diff", registry.env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "retrieving terraform registry version: did not received exactly one module from the api"))
      << output;

  s.write("manifest.yaml",
          "name: registry\n"
          "sources:\n"
          "  unknown:\n"
          "    kind: terraform/registry\n"
          "    spec:\n      type: provider\n      hostname: \"" + registry.host() + "\"\n"
          "      namespace: hashicorp\n      name: nope\n");
  r = run("diff", registry.env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "/v1/providers/hashicorp/nope/versions\" answered HTTP 404")) << output;

  s.write("manifest.yaml",
          "name: registry\n"
          "sources:\n"
          "  bad:\n"
          "    kind: terraform/registry\n"
          "    spec:\n      type: provider\n      namespace: hashicorp\n      name: aws\n      targetsystem: x\n");
  r = run("diff", registry.env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "terraform/registry type provider does not support targetsystem")) << output;
  EXPECT_TRUE(contains(output, "wrong spec content")) << output;
}

TEST_F(TerraformRegistryPipeline, ModuleNotesComeFromItsGitHubReleases) {
  testservers::github::FakeGitHub gh;
  gh.AddToken("t0k");
  testservers::github::Listings listings(gh);
  for (const char* tag : {"1.0.0", "1.1.0"})
    listings.AddRelease("acme", "terraform-aws-app",
                        testservers::github::FakeRelease{.tagName = tag, .body = std::string("notes of ") + tag});
  s.write("values.yaml", "module: 1.0.0\n");
  s.write("manifest.yaml",
          "name: module\n"
          "sources:\n"
          "  module:\n"
          "    kind: terraform/registry\n"
          "    spec:\n      type: module\n      rawstring: \"" + registry.host() + "/acme/app/aws\"\n"
          "targets:\n"
          "  values:\n"
          "    name: module version\n"
          "    kind: yaml\n"
          "    sourceid: module\n"
          "    spec:\n      file: values.yaml\n      key: $.module\n");
  auto env = registry.env();
  env["KORVATINE_TEST_GITHUB_URL"] = gh.URL();
  env["KORVATINE_GITHUB_TOKEN"] = "t0k";
  RunResult r = CommandFixture::run({"pipeline", "diff", "--debug", "--config", "manifest.yaml"}, env);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Terraform registry version 1.1.0 found")) << output;
  EXPECT_TRUE(contains(output, "notes of 1.1.0")) << output;
  EXPECT_FALSE(gh.Requests("/api/v3/repos/acme/terraform-aws-app/releases").empty()) << output;
}

}  // namespace
}  // namespace korvatine::e2e
