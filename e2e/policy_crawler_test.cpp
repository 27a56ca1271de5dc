// The korvatine crawler through the built program: the policies named in a
// compose file follow their newest version and digest in a real registry.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

// Starts from a compose file naming two policies and follows it through show, diff and apply,
// against a registry holding newer versions. The three commands run in that order on the same
// files: show lists the generated pipelines, diff must leave the file alone, and apply rewrites
// it. Every run points DOCKER_CONFIG into the scratch directory, which keeps the user's own
// registry logins out of the test.
class PolicyPipelines : public CommandFixture {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return CommandFixture::run(args, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  testservers::RegistryServer registry;
};

TEST_F(PolicyPipelines, ComposePoliciesFollowVersionAndDigest) {
  testservers::PushIndex(registry.host(), "org/a", "1.2.0");
  // Only the index digests of the newest versions are kept, since those are what apply has to
  // write.
  const std::string a = testservers::PushIndex(registry.host(), "org/a", "1.3.0").index;
  const std::string b = testservers::PushIndex(registry.host(), "org/b", "0.4.0").index;
  const std::string host = registry.host();
  // Two spellings of a reference: a tagged one followed by a comment, and a quoted one with no tag
  // at all.
  const std::string compose = "name: demo\npolicies:\n  - name: a\n    policy: " + host +
                              "/org/a:1.2.0 # pinned\n  - policy: \"" + host + "/org/b\"\n";
  s.write("korvatine-compose.yaml", compose);
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    korvatine:\n      auths:\n        " + host +
                               ":\n          username: policy-robot\n          password: policy-secret-pw\n");

  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "key: $.policies[0].policy")) << output;
  EXPECT_TRUE(contains(output, "key: $.policies[1].policy")) << output;
  // The crawler's registry credentials must stay out of the output, the user name as well as the
  // password.
  EXPECT_FALSE(contains(output, "policy-robot")) << output;

  RunResult diff = run({"pipeline", "diff", "--config", "manifest.yaml", "--debug"});
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(korvatine/policy): bump \"" + host + "/org/a\" Korvatine policy version")) << output;
  EXPECT_FALSE(contains(output, "policy-secret-pw")) << output;
  EXPECT_EQ(s.read("korvatine-compose.yaml"), compose);

  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  // Only the reference changes, from 1.2.0 to 1.3.0 plus its digest; the comment and the quotes
  // survive, and the untagged entry gains both a version and a digest.
  EXPECT_EQ(s.read("korvatine-compose.yaml"), "name: demo\npolicies:\n  - name: a\n    policy: " + host +
                                                  "/org/a:1.3.0@" + a + " # pinned\n  - policy: \"" + host +
                                                  "/org/b:0.4.0@" + b + "\"\n");
}

}  // namespace
}  // namespace korvatine::e2e
