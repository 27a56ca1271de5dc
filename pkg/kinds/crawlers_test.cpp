// Every crawler kind of the table, given an absolute `rootdir`: the files
// its generated targets change are the files it crawled.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/fs/path.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::autodiscovery {
namespace {

struct Fixture {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> files;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all{
      {"bazel", {{"MODULE.bazel", "bazel_dep(name = \"rules_go\", version = \"0.41.0\")\n"}}},
      {"cargo", {{"Cargo.toml", "[package]\nname = \"x\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1.0.0\"\n"}}},
      {"golang", {{"go.mod", "module example.com/x\n\ngo 1.21\n\nrequire github.com/a/b v1.0.0\n"}}},
      {"maven",
       {{"pom.xml",
         "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n  <dependencies>\n"
         "    <dependency>\n      <groupId>org.x</groupId>\n      <artifactId>y</artifactId>\n"
         "      <version>1.0.0</version>\n    </dependency>\n  </dependencies>\n</project>\n"}}},
      {"npm", {{"package.json", "{\"dependencies\": {\"lodash\": \"4.17.21\"}}"}}},
      {"pyproject",
       {{"pyproject.toml", "[project]\nname = \"x\"\nversion = \"0.1.0\"\ndependencies = [\"requests>=2.0.0\"]\n"},
        {"uv.lock", "version = 1\n\n[[package]]\nname = \"requests\"\nversion = \"2.31.0\"\n"}}},
      {"terraform",
       {{".terraform.lock.hcl",
         "provider \"registry.terraform.io/hashicorp/aws\" {\n  version = \"5.31.0\"\n  hashes = [\"h1:abc=\"]\n}\n"}}},
      {"terragrunt", {{"terragrunt.hcl", "terraform {\n  source = \"tfr:///terraform-aws-modules/vpc/aws?version=3.14.0\"\n}\n"}}},
      {"dockerfile", {{"Dockerfile", "FROM alpine:3.18\n"}}},
      {"dockercompose", {{"docker-compose.yaml", "services:\n  web:\n    image: nginx:1.25.0\n"}}},
      {"kubernetes", {{"pod.yaml", "apiVersion: v1\nkind: Pod\nspec:\n  containers:\n    - name: a\n      image: nginx:1.25.0\n"}}},
      {"nomad",
       {{"a.nomad", "job \"J\" {\n  group \"G\" {\n    task \"T\" {\n      driver = \"docker\"\n      config {\n"
                    "        image = \"redis:7.2.4\"\n      }\n    }\n  }\n}\n"}}},
      {"ko", {{".ko.yaml", "defaultBaseImage: alpine:3.18\n"}}},
      {"woodpecker", {{".woodpecker.yml", "steps:\n  - name: build\n    image: golang:1.22\n"}}},
      {"precommit", {{".pre-commit-config.yaml", "repos:\n  - repo: https://x.test/h\n    rev: v1.0.0\n"}}},
      {"flux",
       {{"oci.yaml", "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nmetadata: {name: app}\n"
                     "spec:\n  url: oci://x.test/app\n  ref:\n    tag: 1.9.0\n"}}},
  };
  return all;
}

class CrawledFileTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    const char* p = std::getenv("PATH");
    savedPath_ = p ? p : "";
    // uv answers, so that the pyproject crawler writes its lock target.
    write(dir.path() + "/bin/uv", "#!/bin/sh\necho uv 0.4.0\n");
    chmod((dir.path() + "/bin/uv").c_str(), 0755);
    setenv("PATH", (dir.path() + "/bin:" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    CapturedLogTest::TearDown();
  }
  static void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << content;
  }
  fs::testing::TempDir dir;
  std::string savedPath_;
};

TEST_F(CrawledFileTest, AnAbsoluteRootDirIsEditedWhereItWasCrawled) {
  const std::string root = dir.path() + "/repo";
  const std::string crawled = dir.path() + "/elsewhere";
  for (const auto& f : fixtures()) {
    for (const auto& [name, content] : f.files) {
      write(crawled + "/" + name, content);
      // Inside the checkout, for the crawlers that take an absolute rootdir there when an SCM is named.
      write(fs::Join(root, crawled.substr(1)) + "/" + name, content);
    }
  }
  for (const auto& f : fixtures()) {
    for (const std::string scm : {"", "git"}) {
      const std::string what = f.kind + (scm.empty() ? "" : " with an SCM");
      auto fn = crawlerFuncMap().find(f.kind);
      ASSERT_NE(fn, crawlerFuncMap().end()) << f.kind;
      auto crawler = fn->second(Value::object({{"rootdir", crawled}}), root, scm, "", f.kind);
      ASSERT_TRUE(crawler) << what << ": " << crawler.error().message();
      auto manifests = (*crawler)->DiscoverManifests();
      ASSERT_TRUE(manifests) << what << ": " << manifests.error().message();
      ASSERT_FALSE(manifests->empty()) << what << "\n" << take();
      size_t checked = 0;
      for (const auto& text : *manifests) {
        std::vector<config::Spec> specs;
        auto st = config::unmarshalConfigSpec(text, specs);
        ASSERT_TRUE(st && specs.size() == 1) << what << "\n" << text;
        for (const auto& [id, target] : specs[0].Targets) {
          const Value spec = resource::SpecValue(target.ResourceConfig.Spec);
          for (const char* key : {"file", "workdir"}) {
            if (!spec.contains(key)) continue;
            const std::string path = spec[key].get<std::string>();
            // A file outside the checkout cannot be the SCM's.
            if (fs::IsAbs(path)) EXPECT_EQ(target.ResourceConfig.SCMID, "") << what << "\n" << text;
            std::string edited = fs::IsAbs(path) ? path : fs::Join(root, path);
            // A command runs where the crawled file lies.
            if (key == std::string("workdir")) edited = fs::Join(edited, f.files[0].first);
            EXPECT_TRUE(std::filesystem::is_regular_file(edited)) << what << ": " << key << " " << path << "\n" << text;
            ++checked;
          }
        }
      }
      EXPECT_GT(checked, 0u) << what << "\n" << (*manifests)[0];
    }
  }
}

}  // namespace
}  // namespace korvatine::core::pipeline::autodiscovery
