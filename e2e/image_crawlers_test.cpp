// The image crawlers through the built program: compose files found by
// autodiscovery become pipelines that follow each image in a real registry
// and rewrite it, a registry mapping sends the lookup upstream while a
// second registry, the mirror, holds the target back until it serves the
// new tag.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/registryserver.hpp"

namespace korvatine::e2e {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class ImageCrawlers : public ::testing::Test {
 protected:
  void SetUp() override {
    PushIndex(registry.host(), "app", "1.9.0");
    newest = PushIndex(registry.host(), "app", "1.10.0").index;
  }
  RunResult run(const std::vector<std::string>& args) {
    RunResult r = s.korvatine(args, {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"DOCKER_CONFIG", s.dir() + "/docker"}});
    output = r.out + r.err;
    return r;
  }
  RunResult pipeline(const std::string& command) { return run({"pipeline", command, "--config", "manifest.yaml"}); }
  void crawlers(const std::string& entries) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n" + entries);
  }
  std::string app() const { return registry.host() + "/app"; }

  RegistryServer registry;
  /// The index digest of app:1.10.0.
  std::string newest;
  Scratch s;
  std::string output;
};

TEST_F(ImageCrawlers, ComposeServicesFollowTheirTag) {
  const std::string compose = "# the front\nservices:\n  web:\n    image: " + app() +
                              ":1.9.0 # pinned\n    platform: linux/arm64\n";
  s.write("compose.yaml", compose);
  s.write("deploy/compose.prod.yml", "services:\n  api:\n    image: '" + app() + ":1.9.0'\n");
  s.write("my-compose.yml", "services:\n  skipped:\n    image: " + app() + ":1.9.0\n");
  crawlers("    dockercompose:\n      digest: false\n");

  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "architecture: arm64")) << output;
  EXPECT_TRUE(contains(output, "key: $.services.web.image")) << output;
  EXPECT_TRUE(contains(output, "file: deploy/compose.prod.yml")) << output;
  EXPECT_FALSE(contains(output, "skipped")) << "my-compose.yml is no compose file name\n" << output;

  RunResult diff = pipeline("diff");
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(dockercompose): bump \"" + app() + "\" tag")) << output;
  EXPECT_EQ(s.read("compose.yaml"), compose);

  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("compose.yaml"), "# the front\nservices:\n  web:\n    image: " + app() +
                                        ":1.10.0 # pinned\n    platform: linux/arm64\n");
  EXPECT_EQ(s.read("deploy/compose.prod.yml"), "services:\n  api:\n    image: '" + app() + ":1.10.0'\n");
}

TEST_F(ImageCrawlers, ComposeDigestsPinTheIndex) {
  s.write("compose.yaml", "services:\n  web:\n    image: " + app() + ":1.9.0\n");
  crawlers("    dockercompose: {}\n");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(dockercompose): bump \"" + app() + "\" digest")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + app() + ":1.10.0@" + newest + "\n");
}

// Digests on: the tag and its digest are looked up upstream, the mirror is
// asked for the pinned reference before the target may write it.
TEST_F(ImageCrawlers, MirrorHoldsTheTargetBackUntilItServesTheTag) {
  RegistryServer mirror;
  PushIndex(mirror.host(), "cache/app", "1.9.0");
  const std::string image = mirror.host() + "/cache/app";
  s.write("compose.yaml", "services:\n  web:\n    image: " + image + ":1.9.0\n");
  crawlers("    dockercompose:\n      registrymappings:\n        " + mirror.host() + "/cache: " + registry.host() + "\n");

  pipeline("apply");
  EXPECT_TRUE(contains(output, "get latest image tag for \"" + app() + "\"")) << output;
  EXPECT_TRUE(contains(output, "docker image " + image + ":1.10.0@" + newest + " not found")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + image + ":1.9.0\n");

  PushIndex(mirror.host(), "cache/app", "1.10.0");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "docker image " + image + ":1.10.0@" + newest + " found")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + image + ":1.10.0@" + newest + "\n");
}

TEST_F(ImageCrawlers, ShownCredentialsAreMasked) {
  s.write("compose.yaml", "services:\n  web:\n    image: " + app() + ":1.9.0\n");
  crawlers("    dockercompose:\n      digest: false\n      auths:\n        " + registry.host() +
           ":\n          username: robot-user\n          password: hunter2-pw\n");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "kind: dockerimage")) << output;
  for (const char* secret : {"robot-user", "hunter2-pw"}) EXPECT_FALSE(contains(output, secret)) << output;
  EXPECT_TRUE(contains(output, "username: '****'")) << output;
  RunResult debug = run({"pipeline", "diff", "--config", "manifest.yaml", "--debug"});
  EXPECT_TRUE(contains(output, "deps(dockercompose): bump")) << output;
  for (const char* secret : {"robot-user", "hunter2-pw"}) EXPECT_FALSE(contains(output, secret)) << output;
}

}  // namespace
}  // namespace korvatine::e2e
