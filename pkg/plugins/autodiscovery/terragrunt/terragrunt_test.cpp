#include "pkg/plugins/autodiscovery/terragrunt/terragrunt.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::terragrunt {
namespace {

using core::pipeline::resource::SpecValue;

class TerragruntCrawlerTest : public common::testing::CrawlerOf<Terragrunt> {
 protected:
  // The one manifest of a terragrunt.hcl with `content`.
  core::pipeline::config::Spec only(const std::string& content, const std::string& opts = "{}") {
    write("live/terragrunt.hcl", content);
    auto m = discover(options(opts), "repo", "pr");
    std::filesystem::remove(std::filesystem::path(dir.path()) / "live/terragrunt.hcl");
    EXPECT_EQ(m.size(), 1u) << content;
    return m.empty() ? core::pipeline::config::Spec{} : loadSpec(m[0]);
  }
  static std::string source(const std::string& expr) { return "terraform {\n  source = " + expr + "\n}\n"; }
};

TEST_F(TerragruntCrawlerTest, GitSourceOverHttps) {
  auto spec = only(source("\"git::https://example.com/org/mods.git//vpc?ref=v1.2.3\""));
  EXPECT_EQ(spec.Name, "Bump Terragrunt module example.com/org/mods.git version");
  ASSERT_TRUE(spec.SCMs.contains("module"));
  EXPECT_EQ(spec.SCMs.at("module").Kind, "git");
  EXPECT_EQ(SpecValue(spec.SCMs.at("module").Spec), Value::parse(R"({"url":"https://example.com/org/mods.git"})"));
  const auto& src = spec.Sources.at("latestVersion");
  EXPECT_EQ(src.ResourceConfig.Kind, "gittag");
  EXPECT_EQ(src.ResourceConfig.Name, "Get latest version of the example.com/org/mods.git module");
  EXPECT_EQ(src.ResourceConfig.SCMID, "module");
  EXPECT_EQ(SpecValue(src.ResourceConfig.Spec), Value::parse(R"({"versionfilter":{"kind":"semver","pattern":">=1.2.3"}})"));
  ASSERT_EQ(src.ResourceConfig.Transformers.size(), 1u);
  EXPECT_EQ(src.ResourceConfig.Transformers[0].AddPrefix, "git::https://example.com/org/mods.git//vpc?ref=");
  const auto& t = spec.Targets.at("terragruntModuleFile");
  EXPECT_EQ(t.ResourceConfig.Kind, "hcl");
  EXPECT_EQ(t.ResourceConfig.Name, "deps: bump example.com/org/mods.git to {{ source \"latestVersion\" }}");
  EXPECT_EQ(t.ResourceConfig.SCMID, "repo");
  EXPECT_EQ(t.SourceID, "latestVersion");
  EXPECT_EQ(SpecValue(t.ResourceConfig.Spec), Value::parse(R"({"file":"live/terragrunt.hcl","path":"terraform.source"})"));
  EXPECT_EQ(spec.Actions.at("pr").Title, t.ResourceConfig.Name);

  // Without "v" before the version the prefix ends in ?ref= all the same.
  auto plain = only(source("\"git::https://example.com/org/mods.git//vpc?ref=1.2.3\""));
  EXPECT_EQ(plain.Sources.at("latestVersion").ResourceConfig.Transformers[0].AddPrefix,
            "git::https://example.com/org/mods.git//vpc?ref=");
}

TEST_F(TerragruntCrawlerTest, VersionInsideTheAddressAndKeysAfterIt) {
  // The version's last occurrence is the one replaced; text after it comes back as a suffix.
  auto spec = only(source("\"git::https://example.com/mods-1.2.3.git//vpc?ref=v1.2.3&depth=1\""));
  const auto& tr = spec.Sources.at("latestVersion").ResourceConfig.Transformers;
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_EQ(tr[0].AddPrefix, "git::https://example.com/mods-1.2.3.git//vpc?ref=");
  EXPECT_EQ(tr[1].AddSuffix, "&depth=1");
}

TEST_F(TerragruntCrawlerTest, RegistrySource) {
  auto spec = only(source("\"tfr:///terraform-aws-modules/vpc/aws?version=3.14.0\""));
  EXPECT_EQ(spec.Name, "Bump Terragrunt module terraform-aws-modules/vpc/aws version");
  EXPECT_TRUE(spec.SCMs.empty());
  const auto& src = spec.Sources.at("latestVersion").ResourceConfig;
  EXPECT_EQ(src.Kind, "terraform/registry");
  EXPECT_TRUE(src.SCMID.empty());
  EXPECT_EQ(SpecValue(src.Spec), Value::parse(R"({"type":"module","hostname":"registry.terraform.io",
      "namespace":"terraform-aws-modules","name":"vpc","targetsystem":"aws",
      "versionfilter":{"kind":"semver","pattern":">=3.14.0"}})"));
  ASSERT_EQ(src.Transformers.size(), 1u);
  EXPECT_EQ(src.Transformers[0].AddPrefix, "tfr:///terraform-aws-modules/vpc/aws?version=");

  auto other = only(source("\"tfr://app.example.com/acme/net/aws//sub?version=1.0.0\""));
  EXPECT_EQ(other.Name, "Bump Terragrunt module app.example.com/acme/net/aws//sub version");
  EXPECT_EQ(SpecValue(other.Sources.at("latestVersion").ResourceConfig.Spec)["hostname"], "app.example.com");
}

TEST_F(TerragruntCrawlerTest, SourcesBuiltFromLocals) {
  // A reference to a local updates that local.
  auto ref = only("locals {\n  src = \"git::https://h.example/m.git//vpc?ref=v1.2.3\"\n}\n" + source("local.src"));
  EXPECT_EQ(SpecValue(ref.Targets.at("terragruntModuleFile").ResourceConfig.Spec)["path"], "locals.src");
  EXPECT_EQ(ref.Sources.at("latestVersion").ResourceConfig.Transformers[0].AddPrefix,
            "git::https://h.example/m.git//vpc?ref=");

  // A template inserting a local that holds exactly the version updates it without transformer.
  auto tmpl = only("locals {\n  ver = \"1.2.3\"\n  n = 3\n}\n" +
                   source("\"git::https://h.example/m.git//vpc?ref=v${local.ver}\""));
  EXPECT_EQ(SpecValue(tmpl.Targets.at("terragruntModuleFile").ResourceConfig.Spec)["path"], "locals.ver");
  EXPECT_TRUE(tmpl.Sources.at("latestVersion").ResourceConfig.Transformers.empty());

  // With the "v" in the local no local matches: the whole template is the prefix.
  auto withV = only("locals {\n  ver = \"v1.2.3\"\n}\n" + source("\"git::https://h.example/m.git?ref=${local.ver}\""));
  EXPECT_EQ(SpecValue(withV.Targets.at("terragruntModuleFile").ResourceConfig.Spec)["path"], "terraform.source");
  EXPECT_EQ(withV.Sources.at("latestVersion").ResourceConfig.Transformers[0].AddPrefix,
            "git::https://h.example/m.git?ref=${local.ver}");
}

TEST_F(TerragruntCrawlerTest, FilesThatYieldNothing) {
  struct Case {
    std::string content, log;
  } cases[] = {
      {"locals {\n  a = \"1.2.3\"\n  b = local.a\n}\n" + source("\"git::https://h.example/m.git?ref=v${local.b}\""),
       "failed to evaluate source expression"},
      {"locals {\n  a = \"1.2.3\"\n  b = local.a\n}\n" + source("local.a"), "Skipping attribute b: "},
      {source("\"git::https://h.example/m.git?ref=${lower(\"V1\")}\""),
       "Function calls not allowed; Functions may not be called here."},
      {source("local.missing"), "Unsupported attribute"},
      {source("42"), "failed to evaluate source expression \"42\": a string is required"},
      {source("\"../modules/vpc\""), "Unsupported source type \"local\""},
      {source("\"github.com/org/repo//vpc?ref=v1\""), "Unsupported source type \"github\""},
      {source("\"s3::https://s3.amazonaws.com/b/m.zip\""), "Unsupported source type \"s3\""},
      {source("\"ftp://x/y\""), "could not get source type from source url ftp://x/y"},
      {source("\"git::https://h.example/m.git\""), "could not get version from source url git::https://h.example/m.git"},
      {source("\"git::ext::sh -c touch% /tmp/x?ref=v1.0.0\""), "has neither the forced form"},
      {source("\"git::ext::sh://x/y?ref=v1.0.0\""), "uses a transport that is not cloned"},
      {source("\"git://h.example/m.git?ref=v1.0.0\""), "has neither the forced form"},
      {"terraform {\n}\n", "no valid module found in it"},
      {"terraform {\n  source = \n", "failed to parse file"},
      {"locals \"x\" {\n}\n" + source("\"${\"git\"}::https://h.example/m.git?ref=v1\""),
       "failed to get locals content"},
  };
  for (const auto& c : cases) {
    write("live/terragrunt.hcl", c.content);
    EXPECT_TRUE(discover(Value()).empty()) << c.content;
    std::string log = take();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.content << "\n" << log;
  }
}

TEST_F(TerragruntCrawlerTest, CredentialsOnlyForHttpsRepositories) {
  auto https = only(source("\"git::https://h.example/m.git?ref=v1.0.0\""), "token: s3cret");
  EXPECT_EQ(SpecValue(https.SCMs.at("module").Spec),
            Value::parse(R"({"url":"https://h.example/m.git","username":"oauth2","password":"s3cret"})"));
  auto named = only(source("\"git::https://h.example/m.git?ref=v1.0.0\""), "{token: t, username: bot}");
  EXPECT_EQ(SpecValue(named.SCMs.at("module").Spec)["username"], "bot");
  auto noToken = only(source("\"git::https://h.example/m.git?ref=v1.0.0\""), "username: bot");
  EXPECT_EQ(SpecValue(noToken.SCMs.at("module").Spec), Value::parse(R"({"url":"https://h.example/m.git"})"));
  for (const char* src : {"\"git::http://h.example/m.git?ref=v1.0.0\"", "\"git::ssh://git@h.example/m.git?ref=v1.0.0\"",
                          "\"git@h.example:org/m.git?ref=v1.0.0\"", "\"git::file:///srv/m.git?ref=v1.0.0\""}) {
    auto spec = only(source(src), "token: s3cret");
    Value scm = SpecValue(spec.SCMs.at("module").Spec);
    EXPECT_FALSE(scm.contains("password")) << src;
    EXPECT_FALSE(scm.contains("username")) << src;
  }
  auto scp = only(source("\"git@h.example:org/m.git//vpc?ref=v1.0.0\""));
  EXPECT_EQ(SpecValue(scp.SCMs.at("module").Spec)["url"], "ssh://h.example:org/m.git");
  EXPECT_EQ(take().find("s3cret"), std::string::npos);
}

TEST_F(TerragruntCrawlerTest, CredentialsAndQueryValuesAreMaskedInNamesAndLogs) {
  auto spec = only(source("\"git::https://user:pa55@h.example/m.git?ref=v1.0.0\""));
  EXPECT_EQ(spec.Name, "Bump Terragrunt module ****:****@h.example/m.git version");
  EXPECT_EQ(SpecValue(spec.SCMs.at("module").Spec)["url"], "https://user:pa55@h.example/m.git");
  take();
  write("live/terragrunt.hcl", source("\"git::https://user:pa55@h.example/m.git?sshkey=KEY&ref=v1.0.0\""));
  discover(options("ignore: [{modules: {'tfr:///a/b/c/d': ''}}]"));
  std::string log = take();
  EXPECT_NE(log.find("skipping module"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa55"), std::string::npos) << log;
  EXPECT_EQ(log.find("KEY"), std::string::npos) << log;
  EXPECT_EQ(maskSource("git::https://u:p@h/m?ref=v1&sshkey=abc x?y"), "git::https://****:****@h/m?ref=****&sshkey=**** x?y");
}

TEST_F(TerragruntCrawlerTest, ModuleRules) {
  write("a/terragrunt.hcl", source("\"git::https://h.example/org/m.git//vpc?ref=v1.2.3\""));
  write("b/terragrunt.hcl", source("\"tfr:///terraform-aws-modules/vpc/aws?version=3.14.0\""));
  write("c/terragrunt.hcl", source("\"tfr:///terraform-aws-modules/vpc/google?version=3.14.0\""));
  write(".terraform.lock.hcl", "provider \"registry.terraform.io/hashicorp/aws\" {\n  version = \"1.0.0\"\n}\n");
  struct Case {
    std::string options;
    std::vector<std::string> files;
  } cases[] = {
      {"{}", {"a/terragrunt.hcl", "b/terragrunt.hcl", "c/terragrunt.hcl"}},
      {"ignore: [{}]", {}},
      {"only: [{modules: {'git::https://h.example/org/m.git': ''}}]", {"a/terragrunt.hcl"}},
      {"only: [{modules: {'git::https://h.example/org/m.git': '>=2'}}]", {}},
      {"only: [{modules: {'tfr:///terraform-aws-modules/vpc': ''}}]", {"b/terragrunt.hcl", "c/terragrunt.hcl"}},
      {"only: [{modules: {'tfr:///terraform-aws-modules/vpc/aws': '~3.14'}}]", {"b/terragrunt.hcl"}},
      {"only: [{modules: {'tfr://': ''}}]", {"b/terragrunt.hcl", "c/terragrunt.hcl"}},
      {"only: [{modules: {'tfr://registry.terraform.io/terraform-aws-modules': ''}}]",
       {"b/terragrunt.hcl", "c/terragrunt.hcl"}},
      {"only: [{modules: {'../modules/x': ''}}]", {}},
      {"ignore: [{path: 'a/*'}, {modules: {'tfr:///terraform-aws-modules/vpc/google': ''}}]", {"b/terragrunt.hcl"}},
      // An unreadable key, or one with too many parts, fails the rule: every module is skipped.
      {"ignore: [{modules: {'ftp://x': ''}}]", {}},
      {"ignore: [{modules: {'tfr:///a/b/c/d': ''}}]", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : discover(options(c.options)))
      got.push_back(SpecValue(loadSpec(m).Targets.at("terragruntModuleFile").ResourceConfig.Spec)["file"]);
    EXPECT_EQ(got, c.files) << c.options;
  }
  EXPECT_NE(take().find("invalid module source url \"tfr:///a/b/c/d\""), std::string::npos);
}

TEST_F(TerragruntCrawlerTest, SearchAndSourceTypes) {
  write(".hidden/x.hcl", "");
  write("a.hcl/keep", "");
  write("y.HCL", "");
  write("z.hcl.bak", "");
  auto files = searchTerragruntFiles(dir.path());
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.substr(dir.path().size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{".hidden/x.hcl", "a.hcl"}));
  struct Case {
    std::string src, type;
  } cases[] = {{"./m", "local"}, {"..\\m", "local"}, {"~/m", "local"}, {"/abs", "local"},
               {"github.com/o/r", "github"}, {"git::https://x", "git"}, {"git@h:o/r", "git"},
               {"gitlab.com/o/r", "git"}, {"tfr:///a/b/c", "registry"}, {"https://x/m.zip", "http"},
               {"hg::http://x", "mercurial"}, {"gcs::https://x", "gcs"}, {"bitbucket.org/o/r", ""}};
  for (const auto& c : cases) EXPECT_EQ(getSourceType(c.src), c.type) << c.src;
  auto scp = parseSourceUrl("git@h.example:org/m.git//sub?ref=v2", "\"x\"", false);
  ASSERT_TRUE(scp);
  EXPECT_EQ(scp->protocol, "git::ssh");
  EXPECT_EQ(scp->baseUrl, "h.example:org/m.git");
  EXPECT_EQ(scp->version, "2");
  EXPECT_EQ(scp->String(), R"({"git" "git::ssh" "h.example:org/m.git" "2" "\"x\"" "git@h.example:org/m.git//sub?ref=****"})");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::terragrunt
