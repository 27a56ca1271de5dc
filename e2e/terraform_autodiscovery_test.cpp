// The terraform and terragrunt crawlers through the built program: lock-file
// providers shown against the TLS registry stand-in, and Terragrunt modules
// from bare git repositories (cloned as the generated `module` SCM), from
// locals and from the registry.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/gitservers.hpp"
#include "lib/testservers/terraform/registry.hpp"

namespace korvatine::e2e {
namespace {

class TerraformAutoDiscovery : public CommandFixture {
 protected:
  std::map<std::string, std::string> registryEnv() const {
    auto env = registry.env();
    env["KORVATINE_TEST_TERRAFORM_REGISTRY_URL"] = "https://" + registry.host();
    return env;
  }
  void crawl(const std::string& crawlers) {
    s.write("manifest.yaml", "name: Infra\nautodiscovery:\n  crawlers:\n" + crawlers);
  }
  testservers::FakeTerraformRegistry registry;
};

TEST_F(TerraformAutoDiscovery, LockFileProvidersAreShown) {
  s.write("env/.terraform.lock.hcl",
          "provider \"registry.terraform.io/hashicorp/aws\" {\n  version     = \"5.31.0\"\n  constraints = \"~> 5.0\"\n"
          "  hashes = [\n    \"h1:aws\",\n  ]\n}\n"
          "provider \"" + registry.host() + "/hashicorp/aws\" {\n  version = \"5.0.0\"\n}\n");
  crawl("    terraform: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, registryEnv());
  ASSERT_EQ(r.status, 0) << output;
  for (const std::string& part : std::vector<std::string>
       {"WARNING: No platforms specified, we fallback to linux_amd64, linux_arm64, darwin_amd64, darwin_arm64",
        "Manifest detected: 2", "name: Bump Terraform provider hashicorp/aws version",
        "name: Get latest version of the hashicorp/aws provider", "kind: terraform/registry", "type: provider",
        "namespace: hashicorp", "name: aws", "pattern: '>=5.31.0'", "kind: terraform/lock",
        "provider: hashicorp/aws", "file: env/.terraform.lock.hcl", "- linux_amd64", "- darwin_arm64",
        "sourceid: latestVersion",
        "name: Bump hashicorp/aws to {{ source \"latestVersion\" }}",
        // Another host stays, and leads the display form.
        "name: Bump Terraform provider " + registry.host() + "/hashicorp/aws version",
        "hostname: " + registry.host(), "provider: " + registry.host() + "/hashicorp/aws"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_EQ(count(output, "hostname: "), 1u) << "the public registry's providers have no hostname\n" << output;

  crawl("    terraform:\n      ignore: [{}]\n");
  r = run({"manifest", "show", "--config", "manifest.yaml"}, registryEnv());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 0")) << output;
}

class TerragruntAutoDiscovery : public TerraformAutoDiscovery {
 protected:
  void SetUp() override {
    g.createRepo("mods.git", {{"vpc/main.tf", "# v1.2.3\n"}});
    g.git({"tag", "v1.2.3", "main"}, g.path("mods.git"));
    g.commit("mods.git", {{"vpc/main.tf", "# v1.3.0\n"}});
    g.git({"tag", "v1.3.0", "main"}, g.path("mods.git"));
  }
  std::map<std::string, std::string> env() const {
    auto e = g.env();
    e["TMPDIR"] = s.dir() + "/.tmp";
    return e;
  }
  std::string source() const { return "git::" + g.fileURL("mods.git") + "//vpc?ref="; }
  testservers::GitServers g;
};

TEST_F(TerragruntAutoDiscovery, GitModuleFollowsTheRepositoryTags) {
  const std::string hcl = "terraform {\n  source = \"" + source() + "v1.2.3\"\n}\n";
  s.write("live/terragrunt.hcl", hcl);
  crawl("    terragrunt: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, env());
  ASSERT_EQ(r.status, 0) << output;
  for (const std::string& part : std::vector<std::string>
       {"Manifest detected: 1", "name: Bump Terragrunt module " + g.path("mods.git") + " version", "scms:",
        "module:", "kind: git", "url: " + g.fileURL("mods.git"), "kind: gittag", "scmid: module",
        "pattern: '>=1.2.3'", "addprefix: " + source(), "kind: hcl", "file: live/terragrunt.hcl",
        "path: terraform.source"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "password")) << output;

  r = run({"pipeline", "diff", "--config", "manifest.yaml"}, env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, source() + "v1.3.0")) << output;
  EXPECT_EQ(s.read("live/terragrunt.hcl"), hcl);
}

// A key in the source's query stays in the manifest that runs and is masked
// where the manifest is shown.
TEST_F(TerragruntAutoDiscovery, SshKeyOfTheSourceIsMaskedWhenShown) {
  s.write("live/terragrunt.hcl", "terraform {\n  source = \"" + source() + "v1.2.3&sshkey=S3CRETKEY\"\n}\n");
  crawl("    terragrunt: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_FALSE(contains(output, "S3CRETKEY")) << output;
  EXPECT_TRUE(contains(output, "addsuffix: '&sshkey=****'")) << output;

  r = run({"pipeline", "apply", "--config", "manifest.yaml"}, env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("live/terragrunt.hcl"), "terraform {\n  source = \"" + source() + "v1.3.0&sshkey=S3CRETKEY\"\n}\n");
}

TEST_F(TerragruntAutoDiscovery, SourcesFromLocals) {
  s.write("ref/terragrunt.hcl", "locals {\n  src = \"" + source() + "v1.2.3\"\n}\n"
                                "terraform {\n  source = local.src\n}\n");
  s.write("tmpl/terragrunt.hcl", "locals {\n  ver = \"1.2.3\"\n}\n"
                                 "terraform {\n  source = \"" + source() + "v${local.ver}\"\n}\n");
  s.write("chain/terragrunt.hcl", "locals {\n  ver = \"1.2.3\"\n  src = \"" + source() + "v${local.ver}\"\n}\n"
                                  "terraform {\n  source = local.src\n}\n");
  crawl("    terragrunt: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml", "--debug"}, env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;
  EXPECT_TRUE(contains(output, "path: locals.src")) << output;
  EXPECT_TRUE(contains(output, "path: locals.ver")) << output;
  EXPECT_EQ(count(output, "addprefix: "), 1u) << "the template's local is the version alone\n" << output;
  EXPECT_TRUE(contains(output, "Skipping attribute src: ")) << output;
  EXPECT_TRUE(contains(output, "failed to evaluate source expression \"local.src\"")) << output;
}

TEST_F(TerraformAutoDiscovery, TerragruntRegistryAndLocalModules) {
  s.write("reg/terragrunt.hcl", "terraform {\n  source = \"tfr:///terraform-aws-modules/vpc/aws?version=1.0.0\"\n}\n");
  s.write("local/terragrunt.hcl", "terraform {\n  source = \"../modules/vpc\"\n}\n");
  crawl("    terragrunt: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, registryEnv());
  ASSERT_EQ(r.status, 0) << output;
  for (const std::string& part : std::vector<std::string>
       {"Manifest detected: 1", "ERROR: Unsupported source type \"local\"",
        "name: Bump Terragrunt module terraform-aws-modules/vpc/aws version", "kind: terraform/registry",
        "type: module", "hostname: " + registry.host(), "namespace: terraform-aws-modules", "name: vpc",
        "targetsystem: aws", "pattern: '>=1.0.0'", "addprefix: tfr:///terraform-aws-modules/vpc/aws?version=",
        "file: reg/terragrunt.hcl"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "file: local/terragrunt.hcl")) << output;
}

// Showing what the crawlers found asks no registry: with the public registry
// out of reach (a closed loopback port), the lock file's providers and the
// Terragrunt registry modules are shown all the same.
TEST_F(TerraformAutoDiscovery, ShownWithoutTheRegistry) {
  const std::map<std::string, std::string> offline{{"KORVATINE_TEST_TERRAFORM_REGISTRY_URL", "https://127.0.0.1:9"}};
  s.write("env/.terraform.lock.hcl",
          "provider \"registry.terraform.io/hashicorp/aws\" {\n  version     = \"5.31.0\"\n}\n");
  s.write("reg/terragrunt.hcl", "terraform {\n  source = \"tfr:///terraform-aws-modules/vpc/aws?version=1.0.0\"\n}\n");
  crawl("    terraform: {}\n    terragrunt: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, offline);
  ASSERT_EQ(r.status, 0) << output;
  for (const std::string& part : std::vector<std::string>{"kind: terraform/lock", "file: env/.terraform.lock.hcl",
                                                          "type: module", "file: reg/terragrunt.hcl"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, ".well-known")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
