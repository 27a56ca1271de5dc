// Pipelines with dockerimage sources and conditions run by the built binary
// against a real registry holding multi-platform images.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/registryserver.hpp"

namespace korvatine::e2e {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class DockerImagePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tag : {"1.2.0", "1.9.0", "1.10.0", "v2.0.0", "latest"}) PushPlatformIndex(registry.host(), "app", tag);
    s.write("values.yaml", "image:\n  tag: 1.0.0\n");
  }
  RunResult run(const std::string& command) {
    RunResult r = s.korvatine({"pipeline", command, "--config", "manifest.yaml"},
                              {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"DOCKER_CONFIG", s.dir() + "/docker"}});
    output = r.out + r.err;
    return r;
  }
  std::string image() const { return registry.host() + "/app"; }
  std::string sourceManifest(const std::string& extra = "") {
    return "name: images\n"
           "sources:\n"
           "  app:\n"
           "    kind: dockerimage\n"
           "    spec:\n"
           "      image: " + image() + "\n"
           "      tagfilter: '^\\d+\\.\\d+\\.\\d+$'\n"
           "      versionfilter: {kind: semver, pattern: '~1'}\n" + extra;
  }

  RegistryServer registry;
  Scratch s;
  std::string output;
};

TEST_F(DockerImagePipeline, SourcePicksTheTagAndApplyWritesIt) {
  s.write("manifest.yaml", sourceManifest() +
                               "targets:\n"
                               "  values:\n"
                               "    kind: yaml\n"
                               "    sourceid: app\n"
                               "    spec: {file: values.yaml, key: $.image.tag}\n");
  RunResult diff = run("diff");
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "Docker Image Tag \"1.10.0\" found matching pattern \"~1\"")) << output;
  EXPECT_EQ(s.read("values.yaml"), "image:\n  tag: 1.0.0\n");
  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "image:\n  tag: 1.10.0\n");
}

TEST_F(DockerImagePipeline, ConditionsCheckEveryPlatform) {
  auto cond = [&](const std::string& spec) {
    s.write("manifest.yaml", sourceManifest() +
                                 "conditions:\n"
                                 "  image:\n"
                                 "    kind: dockerimage\n"
                                 "    sourceid: app\n"
                                 "    spec:\n"
                                 "      image: " + image() + "\n" + spec);
    return run("diff");
  };
  RunResult missing = cond("      tag: 1.9.0\n      architectures: [linux/amd64, linux/s390x]\n");
  (void)missing;
  EXPECT_TRUE(contains(output, "✗ docker image " + image() + ":1.9.0 not found")) << output;
  RunResult arm = cond("      tag: 1.9.0\n      architecture: arm64\n");
  EXPECT_EQ(arm.status, 0) << output;
  EXPECT_TRUE(contains(output, "docker image " + image() + ":1.9.0 found")) << output;
  RunResult both = cond("      architecture: arm64\n      architectures: [amd64]\n");
  EXPECT_NE(both.status, 0) << output;
  EXPECT_TRUE(contains(output, "the attributes `spec.architecture` and `spec.architectures` are mutually exclusive"))
      << output;
}

TEST_F(DockerImagePipeline, MissingTagAndTargetFail) {
  s.write("manifest.yaml", "name: images\n"
                           "sources:\n"
                           "  app:\n"
                           "    kind: dockerimage\n"
                           "    spec:\n"
                           "      image: " + image() + "\n"
                           "      versionfilter: {kind: semver, pattern: '0.0.9'}\n");
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "filtering tags")) << output;
  s.write("manifest.yaml", sourceManifest() +
                               "targets:\n"
                               "  image:\n"
                               "    kind: dockerimage\n"
                               "    sourceid: app\n"
                               "    spec: {image: " + image() + "}\n");
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "target not supported for the plugin Docker Image")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
