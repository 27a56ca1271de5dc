// Pipelines with dockerimage sources and conditions run by the built binary
// against a real registry holding multi-platform images.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/registryserver.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"

namespace korvatine::e2e {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Pushes `tag` of app as an index for linux/amd64 and linux/arm64.
void pushImage(const std::string& host, const std::string& tag) {
  oci::Repository repo(*oci::ParseReference(host + "/app"), {.PlainHTTP = true});
  oci::Descriptor config = oci::EmptyJSONDescriptor();
  ASSERT_TRUE(repo.Push(config, oci::EmptyJSON));
  oci::Index index;
  index.MediaType = oci::MediaTypeImageIndex;
  for (const char* arch : {"amd64", "arm64"}) {
    oci::Manifest m;
    m.MediaType = oci::MediaTypeImageManifest;
    m.Config = config;
    m.Annotations = {{"arch", arch}, {"tag", tag}};
    std::string content = oci::Marshal(m);
    oci::Descriptor d = oci::DescriptorFor(oci::MediaTypeImageManifest, content);
    auto st = repo.Push(d, content);
    ASSERT_TRUE(st) << st.error().message();
    d.Platform = oci::Platform{.Architecture = arch, .OS = "linux"};
    index.Manifests.push_back(d);
  }
  std::string content = oci::Marshal(index);
  auto st = repo.PushReference(oci::DescriptorFor(oci::MediaTypeImageIndex, content), content, tag);
  ASSERT_TRUE(st) << st.error().message();
}

class DockerImagePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tag : {"1.2.0", "1.9.0", "1.10.0", "v2.0.0", "latest"}) pushImage(registry.host(), tag);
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
