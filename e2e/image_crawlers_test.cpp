// The image crawlers through the built program: Dockerfiles and compose
// files found by autodiscovery become pipelines that follow each image in a real registry
// and rewrite it, a registry mapping sends the lookup upstream while a
// second registry, the mirror, holds the target back until it serves the
// new tag.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

// Crawls compose files and Dockerfiles with the built program and checks that their image
// references move from 1.9.0 to 1.10.0. SetUp() pushes both tags to the registry and keeps the
// digest of the newer index for tests that expect a pin. A test writes its files, configures one
// crawler through crawlers(), then runs the program and compares the printed text and the files
// with what it expects. The output is checked right after the run it belongs to, before another
// run follows. gtest builds a new fixture for each test, so pushed tags do not carry over.
class ImageCrawlers : public CommandFixture {
 protected:
  void SetUp() override {
    // The two tags tell version order from text order: as versions 1.10.0 is above 1.9.0, while
    // compared as strings it would sort below it.
    testservers::PushIndex(registry.host(), "app", "1.9.0");
    newest = testservers::PushIndex(registry.host(), "app", "1.10.0").index;
  }
  RunResult run(const std::vector<std::string>& args) {
    // DOCKER_CONFIG replaces the default Docker configuration folder, so a login in the
    // developer's own home does not affect lookups.
    return CommandFixture::run(args, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  RunResult pipeline(const std::string& command) { return run({"pipeline", command, "--config", "manifest.yaml"}); }
  // Replaces manifest.yaml as a whole, so a test may call it again to change the crawler between
  // runs. The entries land directly below "crawlers:" and need four spaces of indentation to
  // become its children.
  void crawlers(const std::string& entries) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n" + entries);
  }
  std::string app() const { return registry.host() + "/app"; }

  testservers::RegistryServer registry;
  /// The index digest of app:1.10.0.
  std::string newest;
};

TEST_F(ImageCrawlers, ComposeServicesFollowTheirTag) {
  // The two YAML comments and the platform line must survive the rewrite. The platform also shows
  // up in the manifest below, as architecture arm64.
  const std::string compose = "# the front\nservices:\n  web:\n    image: " + app() +
                              ":1.9.0 # pinned\n    platform: linux/arm64\n";
  s.write("compose.yaml", compose);
  // The single quotes around this reference have to be kept when its tag changes.
  s.write("deploy/compose.prod.yml", "services:\n  api:\n    image: '" + app() + ":1.9.0'\n");
  s.write("my-compose.yml", "services:\n  skipped:\n    image: " + app() + ":1.9.0\n");
  // With digest off the rewritten reference ends at the tag. With it on, "@" and the index digest
  // would follow, as in the next test.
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
  // diff reports the bump but must not write, so the file still equals its first text.
  EXPECT_EQ(s.read("compose.yaml"), compose);

  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  // Comparing the whole file, not just the image line, shows that nothing but the tag was touched.
  EXPECT_EQ(s.read("compose.yaml"), "# the front\nservices:\n  web:\n    image: " + app() +
                                        ":1.10.0 # pinned\n    platform: linux/arm64\n");
  EXPECT_EQ(s.read("deploy/compose.prod.yml"), "services:\n  api:\n    image: '" + app() + ":1.10.0'\n");
}

TEST_F(ImageCrawlers, ComposeDigestsPinTheIndex) {
  s.write("compose.yaml", "services:\n  web:\n    image: " + app() + ":1.9.0\n");
  // An empty crawler entry leaves the digest option at its default, which is on: 1.9.0 becomes
  // 1.10.0 followed by the digest, and the title says "digest" instead of "tag".
  crawlers("    dockercompose: {}\n");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(dockercompose): bump \"" + app() + "\" digest")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + app() + ":1.10.0@" + newest + "\n");
}

// Digests on: the tag and its digest are looked up upstream, the mirror is
// asked for the pinned reference before the target may write it.
TEST_F(ImageCrawlers, MirrorHoldsTheTargetBackUntilItServesTheTag) {
  testservers::RegistryServer mirror;
  // At first the mirror has only the old tag. The registry of the fixture already has 1.10.0, so
  // the lookup finds a version the mirror cannot serve yet.
  testservers::PushIndex(mirror.host(), "cache/app", "1.9.0");
  const std::string image = mirror.host() + "/cache/app";
  s.write("compose.yaml", "services:\n  web:\n    image: " + image + ":1.9.0\n");
  // The mapping swaps a prefix of the reference: the mirror's host with /cache becomes the
  // upstream host, so <mirror>/cache/app is looked up as <registry>/app. The file keeps the
  // mirror's name.
  crawlers("    dockercompose:\n      registrymappings:\n        " + mirror.host() + "/cache: " + registry.host() + "\n");

  // The exit status of this run is not checked. What counts is the order of events: the new tag is
  // found upstream, the mirror is asked for it and lacks it, and the file stays as it was.
  pipeline("apply");
  EXPECT_TRUE(contains(output, "get latest image tag for \"" + app() + "\"")) << output;
  EXPECT_TRUE(contains(output, "docker image " + image + ":1.10.0@" + newest + " not found")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + image + ":1.9.0\n");

  // Once the mirror has the tag too, the same manifest goes through. The digest in the expected
  // text was taken from the upstream push, so the mirror has to answer for that very reference.
  testservers::PushIndex(mirror.host(), "cache/app", "1.10.0");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "docker image " + image + ":1.10.0@" + newest + " found")) << output;
  EXPECT_EQ(s.read("compose.yaml"), "services:\n  web:\n    image: " + image + ":1.10.0@" + newest + "\n");
}

TEST_F(ImageCrawlers, ShownCredentialsAreMasked) {
  s.write("compose.yaml", "services:\n  web:\n    image: " + app() + ":1.9.0\n");
  // The credentials are keyed by the registry host that the image reference uses, so they belong
  // to the source generated for this image and could turn up when it is shown.
  crawlers("    dockercompose:\n      digest: false\n      auths:\n        " + registry.host() +
           ":\n          username: robot-user\n          password: hunter2-pw\n");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "kind: dockerimage")) << output;
  for (const char* secret : {"robot-user", "hunter2-pw"}) EXPECT_FALSE(contains(output, secret)) << output;
  // The field stays visible with its value masked, so a reader can still tell that credentials are
  // set.
  EXPECT_TRUE(contains(output, "username: '****'")) << output;
  // Debug logging prints more than a plain run, so the same two values are searched for again
  // there. The bump message proves that the pipeline really ran.
  RunResult debug = run({"pipeline", "diff", "--config", "manifest.yaml", "--debug"});
  EXPECT_TRUE(contains(output, "deps(dockercompose): bump")) << output;
  for (const char* secret : {"robot-user", "hunter2-pw"}) EXPECT_FALSE(contains(output, secret)) << output;
}

TEST_F(ImageCrawlers, DockerfileFromLineFollowsItsTag) {
  const std::string before = "FROM " + app() + ":1.9.0\nRUN true\n";
  s.write("Dockerfile", before);
  crawlers("    dockerfile:\n      digest: false\n");
  RunResult diff = pipeline("diff");
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(dockerfile): bump \"" + app() + "\" tag")) << output;
  EXPECT_TRUE(contains(output, "changed lines [1] of file \"Dockerfile\"")) << output;
  EXPECT_EQ(s.read("Dockerfile"), before);
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM " + app() + ":1.10.0\nRUN true\n");
}

TEST_F(ImageCrawlers, DockerfileArgGivesTheTag) {
  // None of these FROM lines may yield a pipeline: the first names the earlier stage "base", the
  // next has a digest but no tag to follow, and the last takes its tag from an ARG that has no
  // default.
  const std::string rest = "FROM base\nFROM " + app() + "@sha256:" + std::string(64, '0') + "\nARG W\nFROM " + app() +
                           ":${W}\n";
  s.write("Dockerfile", "ARG V=1.9.0\nFROM " + app() + ":${V} AS base\n" + rest);
  crawlers("    dockerfile:\n      digest: false\n");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << "a stage, a digest without tag, an ARG without default\n"
                                                        << output;
  // The tag lives in the default of ARG V, so that is the line to rewrite. The FROM keeps ${V};
  // putting 1.10.0 there would cut it off from its argument.
  EXPECT_EQ(s.read("Dockerfile"), "ARG V=1.10.0\nFROM " + app() + ":${V} AS base\n" + rest);
}

TEST_F(ImageCrawlers, DockerfileArgHoldingTheWholeReference) {
  // Here the argument holds name and tag together, so the FROM line has no literal part at all.
  // The two files cover the spellings $NAME and ${NAME}, the second with a stage name behind it.
  s.write("Dockerfile", "ARG BASE_IMAGE=" + app() + ":1.9.0\nFROM $BASE_IMAGE\n");
  s.write("braces/Dockerfile", "ARG BASE_IMAGE=" + app() + ":1.9.0\nFROM ${BASE_IMAGE} AS build\n");
  crawlers("    dockerfile: {}\n");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "ARG BASE_IMAGE=" + app() + ":1.10.0@" + newest + "\nFROM $BASE_IMAGE\n");
  EXPECT_EQ(s.read("braces/Dockerfile"),
            "ARG BASE_IMAGE=" + app() + ":1.10.0@" + newest + "\nFROM ${BASE_IMAGE} AS build\n");
}

TEST_F(ImageCrawlers, DockerfileDigestsPinTheIndex) {
  s.write("Dockerfile", "FROM " + app() + ":1.9.0\n");
  s.write("args/Dockerfile", "ARG V=1.9.0\nFROM " + app() + ":${V}\n");
  // An image without a tag means latest, as in Docker, so the pipeline shown for it follows the
  // digest of alpine:latest.
  s.write("base/Dockerfile.alpine", "FROM alpine\n");
  crawlers("    dockerfile: {}\n");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  for (const char* part : {"name: 'deps(dockerfile): bump image \"alpine\" digest'", "tag: latest",
                           "matcher: alpine:latest", "file: base/Dockerfile.alpine"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;

  // Applying the alpine pipeline would need a public registry. scratch is Docker's reserved empty
  // base and has no image to look up, so the apply below only deals with the local registry.
  s.write("base/Dockerfile.alpine", "FROM scratch\n");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM " + app() + ":1.10.0@" + newest + "\n");
  // The digest goes into the argument behind the tag, so ${V} expands to 1.10.0@<digest> and the
  // FROM line becomes a valid pinned reference without being edited.
  EXPECT_EQ(s.read("args/Dockerfile"), "ARG V=1.10.0@" + newest + "\nFROM " + app() + ":${V}\n");
}

TEST_F(ImageCrawlers, DockerfileLatestAndRules) {
  // Each line meets the rules differently: alpine has no tag, the second line names a platform,
  // and the third is the same image without one.
  s.write("Dockerfile", "FROM alpine\nFROM --platform=linux/arm64 " + app() + ":1.9.0\nFROM " + app() + ":1.9.0\n");
  // The rule keeps only images for linux/arm64, which leaves the second FROM: one manifest out of
  // three lines.
  crawlers("    dockerfile:\n      digest: false\n      only: [{archs: [linux/arm64]}]\n");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml", "--debug"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << output;
  EXPECT_TRUE(contains(output, "Ignoring Dockerfile \"Dockerfile\" from \".\", as not matching only rule(s)")) << output;

  // Without rules both app lines count, which makes two. alpine still drops out: it has no version
  // tag to follow, and with digest off there is nothing else to look up.
  crawlers("    dockerfile:\n      digest: false\n");
  show = run({"manifest", "show", "--config", "manifest.yaml", "--debug"});
  EXPECT_TRUE(contains(output, "no source spec detected")) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;

  // The second FROM matches both lists here, its platform the only rule and its name the ignore
  // rule.
  crawlers("    dockerfile:\n      only: [{archs: [linux/arm64]}]\n      ignore: [{images: ['" + app() + "']}]\n");
  show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_TRUE(contains(output, "Manifest detected: 0")) << "ignore wins over only\n" << output;

  // A rule without any field is refused with exit status 1 instead of being read as matching
  // everything or nothing.
  crawlers("    dockerfile:\n      only: [{}]\n");
  show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 1) << output;
  EXPECT_TRUE(contains(output, "invalid only spec: rule 1 has no valid fields (path, archs, or images must be specified)"))
      << output;
}

TEST_F(ImageCrawlers, DockerfileMirror) {
  testservers::RegistryServer mirror;
  testservers::PushIndex(mirror.host(), "cache/app", "1.9.0");
  const std::string image = mirror.host() + "/cache/app";
  s.write("Dockerfile", "FROM " + image + ":1.9.0\n");
  // With digest off the mirror is asked for the plain tag, so the messages and the rewritten line
  // carry no "@" part.
  crawlers("    dockerfile:\n      digest: false\n      registrymappings:\n        " + mirror.host() + "/cache: " +
           registry.host() + "\n");
  pipeline("apply");
  EXPECT_TRUE(contains(output, "get latest image tag for \"" + app() + "\"")) << output;
  EXPECT_TRUE(contains(output, "docker image " + image + ":1.10.0 not found")) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM " + image + ":1.9.0\n");
  // The push is the only change between the two runs, so the hold on the target must have come
  // from the mirror.
  testservers::PushIndex(mirror.host(), "cache/app", "1.10.0");
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM " + image + ":1.10.0\n");
}

}  // namespace
}  // namespace korvatine::e2e
