// Pipelines with dockerdigest sources and conditions run by the built binary
// against a real registry holding a multi-platform image.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

// Every test has its own registry with one image in it. Digests are compared with what the push
// returned and are not written into the tests.
class DockerDigestPipeline : public PipelineFixture {
 protected:
  // The registry member is already constructed when SetUp runs, so its address can be used for the
  // push. The result keeps the digest of the index and those of the images by architecture.
  void SetUp() override { pushed = testservers::PushIndex(registry.host(), "app", "1.9.0"); }
  // The repository without a tag, at the address of the running registry; expected messages are
  // built from it too.
  std::string image() const { return registry.host() + "/app"; }
  // Writes a manifest with one source and runs diff on it. `spec` continues the source's settings
  // and needs six spaces of indent; `rest` starts at the margin and adds further top-level
  // sections.
  RunResult source(const std::string& spec, const std::string& rest = "") {
    s.write("manifest.yaml", "name: digests\n"
                             "sources:\n"
                             "  app:\n"
                             "    kind: dockerdigest\n"
                             "    spec:\n"
                             "      image: " + image() + "\n" + spec + rest);
    // Pointing DOCKER_CONFIG into the scratch directory keeps the credentials and settings of the
    // machine's own Docker client out of the test.
    return run("diff", {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }

  testservers::RegistryServer registry;
  testservers::PushedIndex pushed;
};

TEST_F(DockerDigestPipeline, SourcePinsTheTagToADigest) {
  // Without an architecture the tag resolves to the digest of the index, which covers all
  // platforms.
  RunResult r = source("      tag: 1.9.0\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Docker Image Tag " + image() + ":1.9.0 resolved to digest " + image() + ":1.9.0@" +
                                   pushed.index))
      << output;
  // Naming an architecture goes one step further and gives the digest of that platform's image.
  source("      tag: 1.9.0\n      architecture: arm64\n");
  EXPECT_TRUE(contains(output, "resolved to digest " + image() + ":1.9.0@" + pushed.images["arm64"])) << output;
  // hidetag drops ":1.9.0" from the result, leaving the repository and the digest.
  source("      tag: 1.9.0\n      hidetag: true\n");
  EXPECT_TRUE(contains(output, "resolved to digest " + image() + "@" + pushed.index)) << output;
  // A tag that starts with @ has nothing in front of its digest to resolve. The quotes are needed
  // because a plain yaml scalar cannot begin with @.
  r = source("      tag: '@" + pushed.index + "'\n");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "invalid tag @" + pushed.index + ": only contain a digest")) << output;
}

TEST_F(DockerDigestPipeline, ConditionChecksThePinnedImage) {
  // The condition takes its input from the source above, so the digest resolved there reaches it
  // through sourceid.
  auto condition = [&](const std::string& spec) {
    return source("      tag: 1.9.0\n",
                  "conditions:\n"
                  "  pinned:\n"
                  "    kind: dockerdigest\n"
                  "    sourceid: app\n"
                  "    spec:\n"
                  "      image: " + image() + "\n" + spec);
  };
  // With no digest in its own settings the condition checks the one from the source, and the
  // message shows tag and digest together.
  condition("");
  EXPECT_TRUE(contains(output, "the Docker image " + image() + ":1.9.0@" + pushed.index + " exists and is available."))
      << output;
  // Sixty-four hex digits make a well-formed digest, so the check gets as far as looking it up and
  // finds no such image.
  const std::string absent = "sha256:" + std::string(64, '0');
  // A digest in the condition's settings replaces the source's value, which is why the tag is
  // missing from the message.
  RunResult r = condition("      digest: " + absent + "\n");
  EXPECT_TRUE(contains(output, "the Docker image " + image() + "@" + absent + " doesn't exist.")) << output;
  (void)r;
}

// The source is valid and resolves, so the failure comes from the target alone: this kind can be
// read but not written.
TEST_F(DockerDigestPipeline, ATargetIsRefused) {
  RunResult r = source("      tag: 1.9.0\n", "targets:\n"
                                              "  pinned:\n"
                                              "    kind: dockerdigest\n"
                                              "    sourceid: app\n"
                                              "    spec: {image: " + image() + "}\n");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Target not supported for the plugin Docker Digest")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
