// The Woodpecker crawler through the built program: the step images of a
// workflow under .woodpecker/ follow their tag and digest in a real registry.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

// Each test has its own registry holding library/app at 1.0.0 and 1.1.0. `newest` keeps the index
// digest of 1.1.0, which an updated image must be pinned to.
class WoodpeckerPipelines : public CommandFixture {
 protected:
  void SetUp() override {
    testservers::PushIndex(registry.host(), "library/app", "1.0.0");
    newest = testservers::PushIndex(registry.host(), "library/app", "1.1.0").index;
  }
  // Points DOCKER_CONFIG into the scratch directory, so the Docker settings of the user running
  // the tests have no influence.
  RunResult run(const std::vector<std::string>& args) {
    return CommandFixture::run(args, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  // Entries go directly below `crawlers:` and need four spaces of indentation.
  void crawlers(const std::string& entries) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n" + entries);
  }
  std::string app() const { return registry.host() + "/library/app"; }

  testservers::RegistryServer registry;
  std::string newest;
};

TEST_F(WoodpeckerPipelines, StepImageFollowsTagAndDigest) {
  // The trailing comment and the keys around the image are there to show that the rewrite leaves
  // them alone.
  const std::string workflow = "when:\n  event: push\nsteps:\n  - name: build\n    image: " + app() +
                               ":1.0.0 # the app\n    commands: [make]\n";
  s.write(".woodpecker/build.yaml", workflow);
  // Names the same outdated image, but outside .woodpecker/, so the number of detected manifests
  // must stay at 1.
  s.write("ci.yml", "steps:\n  - name: other\n    image: " + app() + ":1.0.0\n");
  crawlers("    woodpecker: {}\n");

  RunResult diff = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(woodpecker): bump \"" + app() + "\" digest")) << output;
  EXPECT_TRUE(contains(output, app() + ":1.1.0@" + newest)) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << "ci.yml at the root is no workflow\n" << output;
  EXPECT_EQ(s.read(".woodpecker/build.yaml"), workflow);

  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  // Only the image value differs: the tag goes from 1.0.0 to 1.1.0 and gains the digest after an
  // @.
  EXPECT_EQ(s.read(".woodpecker/build.yaml"), "when:\n  event: push\nsteps:\n  - name: build\n    image: " + app() +
                                                  ":1.1.0@" + newest + " # the app\n    commands: [make]\n");
}

TEST_F(WoodpeckerPipelines, IgnoredRegistryIsSkipped) {
  s.write(".woodpecker/build.yaml", "steps:\n  - name: build\n    image: " + app() + ":1.0.0\n");
  // The pattern is just the registry host and a slash, yet it covers the full reference
  // host/library/app:1.0.0, so a rule need not spell out the image.
  crawlers("    woodpecker:\n      ignore:\n        - images: [\"" + registry.host() + "/\"]\n");
  RunResult diff = run({"pipeline", "diff", "--config", "manifest.yaml", "--debug"});
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "Ignoring Woodpecker workflow file \"build.yaml\" from \".woodpecker\", as matching "
                               "ignore rule(s)"))
      << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 0")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
