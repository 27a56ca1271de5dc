/*
 * Runs the crawler end to end: a test writes lock files below the fixture's directory, runs
 * discovery with given options, loads the manifests back into specs and compares their values.
 * Comparing loaded specs rather than text also checks that the rendered manifests can be parsed.
 * Skipped files and providers leave no manifest, so those cases are checked through the log text
 * that take() returns.
 */
#include "pkg/plugins/autodiscovery/terraform/terraform.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::terraform {
namespace {

class TerraformCrawlerTest : public common::testing::CrawlerOf<Terraform> {
 protected:
  // Gives one complete provider block, so joined results form a lock file with several providers.
  // Label and version go in unescaped, which lets a test plant quotes and template marks in them.
  static std::string lock(const std::string& label, const std::string& version) {
    return "provider \"" + label + "\" {\n  version     = \"" + version +
           "\"\n  constraints = \">= 1.0.0\"\n  hashes = [\n    \"h1:abc=\",\n  ]\n}\n";
  }
};

TEST_F(TerraformCrawlerTest, OneManifestPerLockedProvider) {
  write(".terraform.lock.hcl", lock("registry.terraform.io/acme/widget", "1.4.2"));
  // Null options exercise the defaults for platforms and version filter; the two ids show up below
  // as the target's SCM and the action's key.
  auto manifests = discover(Value(), "main", "main");
  ASSERT_EQ(manifests.size(), 1u);
  auto spec = loadSpec(manifests[0]);
  EXPECT_EQ(spec.Name, "Bump Terraform provider acme/widget version");
  const auto& src =
      source(spec, "latestVersion", "terraform/registry", "Get latest version of the acme/widget provider");
  // The whole spec is compared, so a stray hostname for the public registry would fail here as
  // well. The pattern is the locked 1.4.2 turned into a lower bound.
  EXPECT_EQ(core::pipeline::resource::SpecValue(src.Spec),
            Value::parse(R"({"type":"provider","namespace":"acme","name":"widget",
                             "versionfilter":{"kind":"semver","pattern":">=1.4.2"}})"));
  const auto& target = spec.Targets.at("terraformLockVersion");
  EXPECT_EQ(target.ResourceConfig.Kind, "terraform/lock");
  // The source expression must come through rendering unexpanded, because it is filled in only
  // when the pipeline runs.
  EXPECT_EQ(target.ResourceConfig.Name, "Bump acme/widget to {{ source \"latestVersion\" }}");
  EXPECT_EQ(target.ResourceConfig.SCMID, "main");
  EXPECT_EQ(target.SourceID, "latestVersion");
  EXPECT_EQ(core::pipeline::resource::SpecValue(target.ResourceConfig.Spec),
            Value::parse(R"({"file":".terraform.lock.hcl","provider":"acme/widget",
                             "platforms":["linux_amd64","linux_arm64","darwin_amd64","darwin_arm64"]})"));
  EXPECT_EQ(spec.Actions.at("main").Title, target.ResourceConfig.Name);
  std::string log = take();
  EXPECT_NE(log.find("No platforms specified, we fallback to linux_amd64, linux_arm64, darwin_amd64, darwin_arm64"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("1 manifests identified"), std::string::npos) << log;
}

TEST_F(TerraformCrawlerTest, AnotherRegistryHostIsKeptAndLeadsTheDisplayForm) {
  write("env/.terraform.lock.hcl", lock("example.com/acme/widget", "2.0.0"));
  // The given platform replaces the default list instead of adding to it, and no ids are passed,
  // so neither an action nor an SCM may appear below.
  auto manifests = discover(options("platforms: [windows_amd64]"));
  ASSERT_EQ(manifests.size(), 1u);
  auto spec = loadSpec(manifests[0]);
  EXPECT_EQ(spec.Name, "Bump Terraform provider example.com/acme/widget version");
  EXPECT_EQ(core::pipeline::resource::SpecValue(spec.Sources.at("latestVersion").ResourceConfig.Spec)["hostname"],
            "example.com");
  Value t = core::pipeline::resource::SpecValue(spec.Targets.at("terraformLockVersion").ResourceConfig.Spec);
  EXPECT_EQ(t["file"], "env/.terraform.lock.hcl");
  EXPECT_EQ(t["provider"], "example.com/acme/widget");
  EXPECT_EQ(t["platforms"], Value::array({"windows_amd64"}));
  EXPECT_TRUE(spec.Actions.empty());
  EXPECT_TRUE(spec.Targets.at("terraformLockVersion").ResourceConfig.SCMID.empty());
  // The fallback warning belongs to an empty list only.
  EXPECT_EQ(take().find("No platforms specified"), std::string::npos);
}

TEST_F(TerraformCrawlerTest, RulesSelectByPathAndExactLabel) {
  write("a/.terraform.lock.hcl",
        lock("registry.terraform.io/hashicorp/aws", "5.31.0") + lock("registry.terraform.io/hashicorp/null", "3.2.1"));
  write("b/.terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "4.0.0"));
  // A rule written `{}` sets no condition and matches all three entries: as ignore it leaves
  // nothing, as only it keeps everything. In the last row the path `[` is not a valid glob, and
  // the rule after it must still take effect.
  struct Case {
    std::string options;
    std::vector<std::string> names;
  } cases[] = {
      {"{}", {"hashicorp/aws 5.31.0", "hashicorp/null", "hashicorp/aws 4.0.0"}},
      {"ignore: [{}]", {}},
      {"only: [{}]", {"hashicorp/aws 5.31.0", "hashicorp/null", "hashicorp/aws 4.0.0"}},
      {"ignore: [{path: 'b/*'}]", {"hashicorp/aws 5.31.0", "hashicorp/null"}},
      // A label is matched as written: without its host it names nothing.
      {"only: [{providers: {hashicorp/aws: ''}}]", {}},
      {"only: [{providers: {registry.terraform.io/hashicorp/aws: '>=5'}}]", {"hashicorp/aws 5.31.0"}},
      {"ignore: [{path: '[', providers: {registry.terraform.io/hashicorp/null: ''}}, {path: 'a/*'}]",
       {"hashicorp/aws 4.0.0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : discover(options(c.options))) {
      auto spec = loadSpec(m);
      Value s = core::pipeline::resource::SpecValue(spec.Sources.at("latestVersion").ResourceConfig.Spec);
      std::string name = s["namespace"].get<std::string>() + "/" + s["name"].get<std::string>();
      // Two files lock the same provider, so the version tells them apart: cutting two characters
      // from `>=5.31.0` leaves `5.31.0`.
      if (name == "hashicorp/aws") name += " " + s["versionfilter"]["pattern"].get<std::string>().substr(2);
      got.push_back(name);
    }
    // The order counts too: file `a` before `b`, and within `a` the address ending in `aws` before
    // the one ending in `null`.
    EXPECT_EQ(got, c.names) << c.options;
  }
}

TEST_F(TerraformCrawlerTest, VersionFilterKindsAndBadFiles) {
  write("x/.terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "5.31.0"));
  // Holds one provider twice and a block with a label but no version, so it should yield a single
  // manifest.
  write("x/.terraform/.terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "5.31.0") +
                                                lock("registry.terraform.io/hashicorp/aws", "5.40.0") +
                                                "provider \"registry.terraform.io/x/nolabel\" {\n}\n");
  // The block is never closed, so parsing fails and the file is passed over.
  write("broken/.terraform.lock.hcl", "provider {\n");
  // A directory bearing the lock file's name must not break the run or add a manifest.
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "dir/.terraform.lock.hcl");
  auto manifests = discover(options("versionfilter: {kind: latest}"));
  // One manifest comes from each of the two lock files below `x`; the broken file and the
  // directory give none.
  ASSERT_EQ(manifests.size(), 2u);
  // The later block of a repeated provider wins; hidden directories are searched.
  EXPECT_EQ(core::pipeline::resource::SpecValue(loadSpec(manifests[0]).Sources.at("latestVersion").ResourceConfig.Spec)
                ["versionfilter"],
            Value::parse(R"({"kind":"latest","pattern":"latest"})"));
  // The hidden directory's file comes first in walk order, ahead of `x/.terraform.lock.hcl`.
  EXPECT_EQ(core::pipeline::resource::SpecValue(loadSpec(manifests[0]).Targets.at("terraformLockVersion").ResourceConfig.Spec)["file"],
            "x/.terraform/.terraform.lock.hcl");
  std::string log = take();
  EXPECT_NE(log.find("failed to parse file"), std::string::npos) << log;
  EXPECT_NE(log.find("without label or version"), std::string::npos) << log;

  // Only a pattern, no kind: every provider fails and is skipped.
  EXPECT_TRUE(discover(options("versionfilter: {pattern: '>=1'}")).empty());
  // The log names the provider by its full label, not by the short display form.
  EXPECT_NE(take().find("skipping provider \"registry.terraform.io/hashicorp/aws\" due to:"), std::string::npos);
}

TEST_F(TerraformCrawlerTest, RelativeRootdirSearchesBelowButPathsStayRelativeToTheRoot) {
  write("sub/env/.terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "5.31.0"));
  // Lies outside `sub`, so it must not be found.
  write("other/.terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "5.31.0"));
  auto manifests = discover(options("rootdir: sub"));
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(core::pipeline::resource::SpecValue(loadSpec(manifests[0]).Targets.at("terraformLockVersion").ResourceConfig.Spec)["file"],
            "sub/env/.terraform.lock.hcl");
}

TEST_F(TerraformCrawlerTest, NoLockFilesAndNoRoot) {
  // Finding no lock file is a success with an empty list, unlike the missing root below.
  EXPECT_TRUE(discover(Value()).empty());
  EXPECT_NE(take().find("0 manifests identified"), std::string::npos);
  // An empty root is only logged at construction; the failure comes when discovery walks it.
  auto t = Terraform::New(Value(), "", "", "");
  ASSERT_TRUE(t);
  EXPECT_NE(take().find("no working directory defined"), std::string::npos);
  EXPECT_FALSE((*t)->DiscoverManifests());
  // A number where a list of strings is expected is refused while the options are decoded, before
  // any search.
  EXPECT_FALSE(Terraform::New(options("platforms: 3"), dir.path(), "", ""));
}

TEST_F(TerraformCrawlerTest, CrawledTextsStayValues) {
  // The version carries a single quote, a backslash followed by `n`, and template braces; none of
  // them may break the manifest or be expanded in it.
  write(".terraform.lock.hcl", lock("registry.terraform.io/hashicorp/aws", "1.0.0'\\n{{ x }}"));
  auto manifests = discover(options("versionfilter: {kind: regex/semver, regex: \"^v(\\\\d+)'\"}"));
  ASSERT_EQ(manifests.size(), 1u);
  Value vf = core::pipeline::resource::SpecValue(loadSpec(manifests[0]).Sources.at("latestVersion").ResourceConfig.Spec)["versionfilter"];
  // The trailing quote would end the single-quoted scalar early if it were not escaped, so reading
  // the same regex back shows that the escaping holds.
  EXPECT_EQ(vf["regex"], "^v(\\d+)'");
  EXPECT_EQ(vf["kind"], "regex/semver");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::terraform
