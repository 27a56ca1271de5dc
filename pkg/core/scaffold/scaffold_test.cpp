#include "pkg/core/scaffold/scaffold.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/registry/registry.hpp"

namespace korvatine::core::scaffold {
namespace {

namespace stdfs = std::filesystem;

class PolicySkeleton : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    log::CapturedLogTest::SetUp();
    std::string t = (stdfs::temp_directory_path() / "scaffold-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
  }
  void TearDown() override {
    stdfs::remove_all(dir);
    log::CapturedLogTest::TearDown();
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  std::string dir;
};

TEST_F(PolicySkeleton, WritesTheTenFilesOnceAndTheMetadataLoadsBack) {
  std::string root = dir + "/new/policy";  // created with its parents
  ASSERT_TRUE(Scaffold{}.Run(root));
  std::vector<std::string> want{"Policy.yaml", "values.yaml", "README.md", "CHANGELOG.md"};
  for (const auto& f : Files()) want.push_back(f.path);
  for (const auto& f : want) EXPECT_TRUE(stdfs::is_regular_file(root + "/" + f)) << f;
  EXPECT_EQ(Files().size(), 9u);

  auto spec = registry::LoadPolicyFile(root + "/Policy.yaml");
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->Version, "0.1.0");
  ASSERT_EQ(spec->Authors.size(), 1u);
  ASSERT_EQ(spec->Licenses.size(), 1u);
  EXPECT_TRUE(spec->Authors[0].starts_with("Please insert"));
  EXPECT_TRUE(spec->Licenses[0].starts_with("Please insert"));
  EXPECT_EQ(spec->Description, "Please insert a description for your policy\n");
  // Every skeleton file is valid YAML before rendering.
  for (const auto& f : Files())
    if (f.path.ends_with(".yaml")) EXPECT_TRUE(yaml::DecodeAll(f.content)) << f.path;

  take();
  ASSERT_TRUE(Scaffold{}.Run(root));
  std::string log = take();
  EXPECT_EQ(count(log, "Skipping, policy already exist: "), 1u) << log;
  EXPECT_EQ(count(log, "Skipping, config already exist: "), 9u);
}

TEST_F(PolicySkeleton, KeepsWhatExistsAndGoesOnPastWhatFails) {
  std::ofstream(dir + "/Policy.yaml") << "version: 9.9.9\n";
  std::ofstream(dir + "/korvatine.d") << "a file in the way\n";
  ASSERT_TRUE(Scaffold{}.Run(dir));
  std::ifstream in(dir + "/Policy.yaml");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "version: 9.9.9\n");
  EXPECT_EQ(count(take(), "Failed to create config file: "), 6u);
  for (const char* f : {"values.yaml", "README.md", "CHANGELOG.md"}) EXPECT_TRUE(stdfs::exists(dir + "/" + f)) << f;

  std::ofstream(dir + "/plain-file") << "x";
  EXPECT_FALSE(Scaffold{}.Run(dir + "/plain-file"));
}

TEST_F(PolicySkeleton, TheGitHubPartialTakesTheRepositoryFromTheEnvironment) {
  const File* github = nullptr;
  for (const auto& f : Files())
    if (f.path == "korvatine.d/_scm.github.yaml") github = &f;
  ASSERT_NE(github, nullptr);
  ::setenv("GITHUB_REPOSITORY", "octo/demo", 1);
  ::setenv("KORVATINE_SCAFFOLD_TOKEN", "t0k", 1);
  pipeline::config::Template t;
  t.ValuesInline = {"scm: {enabled: true, kind: github, env_token: KORVATINE_SCAFFOLD_TOKEN, branch: dev}\n"
                    "labels: [deps]\n"};
  auto text = t.NewStringTemplate(github->content);
  ::unsetenv("GITHUB_REPOSITORY");
  ::unsetenv("KORVATINE_SCAFFOLD_TOKEN");
  ASSERT_TRUE(text) << text.error().message();
  auto v = yaml::Decode(*text);
  ASSERT_TRUE(v) << *text;
  const Value& spec = (*v)["scms"]["default"]["spec"];
  EXPECT_EQ(spec["owner"], "octo");
  EXPECT_EQ(spec["repository"], "demo");
  EXPECT_EQ(spec["token"], "t0k");
  EXPECT_EQ(spec["branch"], "dev");
  EXPECT_FALSE(spec.contains("url"));
  EXPECT_EQ((*v)["actions"]["default"]["kind"], "github/pullrequest");
  EXPECT_EQ((*v)["actions"]["default"]["spec"]["labels"][0], "deps");

  pipeline::config::Template other;
  other.ValuesInline = {"scm: {enabled: true, kind: gitlab}\n"};
  auto off = other.NewStringTemplate(github->content);
  ASSERT_TRUE(off);
  EXPECT_TRUE(yaml::Decode(*off)->is_null()) << *off;
}

}  // namespace
}  // namespace korvatine::core::scaffold
