// The forge SCM kinds (gitlab, gitea, stash, bitbucket, azuredevops) through
// the built program against the fake forge: clone addresses and directories,
// credentials git sends, working branches pushed by apply, refused settings.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

namespace fs = std::filesystem;

// Runs real git clones and pushes over HTTP against the fake forge, then checks the clone
// directories, the credentials received and the branches in the bare repositories.
class ForgeScm : public GitFixture {
 protected:
  // A pipeline whose one target edits values.yaml in the SCM `kind` with `spec`.
  static std::string manifest(const std::string& id, const std::string& kind, const std::string& spec) {
    // The id is also the pipeline id, so each manifest gets its own working branch: "fine" leads
    // to korvatine_main_fine.
    return "name: " + id + "\npipelineid: " + id + "\nscms:\n  default:\n    kind: " + kind + "\n    spec:\n" + spec +
           "targets:\n  tag:\n    name: update tag\n    kind: yaml\n    scmid: default\n"
           "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"2.0\"\n";
  }
  // A path below the directory where the program keeps its clones, laid out by SCM kind, owner and
  // repository.
  std::string tmp(const std::string& rel) { return s.dir() + "/.tmp/korvatine/" + rel; }
  // Looks for .git, so a directory that was merely created does not count as a clone.
  bool cloned(const std::string& rel) { return fs::exists(tmp(rel) + "/.git"); }
  // True if at least one git request carried exactly this "user:password" pair; other requests may
  // have carried something else.
  bool sentCredentials(const std::string& userPassword) {
    for (const auto& c : forge.GitCredentials())
      if (c == userPassword) return true;
    return false;
  }

  FakeForge forge;
};

TEST_F(ForgeScm, GitlabDiffPushesNothingApplyPushesTheWorkingBranch) {
  const std::string repo = "/grp/sub/app.git";
  forge.CreateRepository(repo, {{"values.yaml", "tag: 1.0\n"}});
  // Without this user and token the forge refuses git, so even the clone of the diff run depends
  // on them.
  forge.RequireBasic("bot", "T0ken-s3cret");
  s.write("gitlab.yaml", manifest("deps", "gitlab",
                                  "      url: " + forge.URL() +
                                      "\n      owner: grp/sub\n      repository: app\n      username: bot\n"
                                      "      token: T0ken-s3cret\n"));

  RunResult r = run({"pipeline", "diff", "--config", "gitlab.yaml", "--debug"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no git branch specified, fallback to \"main\"")) << output;
  // The owner is a nested group, and its slash becomes a directory level of the clone path.
  EXPECT_TRUE(cloned("gitlab/grp/sub/app")) << output;
  // RevParse gives an empty string for a branch that does not exist.
  EXPECT_EQ(forge.RevParse(repo, "refs/heads/korvatine_main_deps"), "");
  // git-receive-pack is the service git talks to when it pushes, so an empty list means no push
  // was even attempted.
  EXPECT_TRUE(forge.Requests("/grp/sub/app.git/git-receive-pack").empty());

  r = run({"pipeline", "apply", "--config", "gitlab.yaml", "--debug"});
  ASSERT_EQ(r.status, 0) << output;
  // Reads the file from the bare repository, which proves the commit arrived there and not just in
  // the clone.
  RunResult shown = forge.Git(repo, {"show", "korvatine_main_deps:values.yaml"});
  ASSERT_EQ(shown.status, 0) << output << shown.err;
  // The value is a string in the manifest, so it is written with quotes; unquoted it would read as
  // a number.
  EXPECT_EQ(shown.out, "tag: \"2.0\"\n");
  EXPECT_TRUE(sentCredentials("bot:T0ken-s3cret"));
  EXPECT_FALSE(contains(output, "T0ken-s3cret")) << output;
}

TEST_F(ForgeScm, GiteaWithoutUrlFailsItsPipelineOnlyAndTakesTheTokenFromTheEnvironment) {
  forge.CreateRepository("/o/r.git", {{"values.yaml", "tag: 1.0\n"}});
  s.write("broken.yaml", manifest("broken", "gitea", "      owner: o\n      repository: r\n"));
  s.write("fine.yaml", manifest("fine", "gitea", "      url: " + forge.URL() + "\n      owner: o\n      repository: r\n"));
  // The broken pipeline comes first, so the checks on the second show that the run went on after
  // the failure.
  RunResult r = run({"pipeline", "apply", "--config", "broken.yaml", "--config", "fine.yaml"},
                    {{"KORVATINE_GITEA_TOKEN", "gt0k"}});
  // One failed pipeline is enough for a failing exit status, although the other one pushed its
  // branch.
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(output, "missing \"url\" parameter")) << output;
  EXPECT_TRUE(contains(output, "wrong configuration")) << output;
  EXPECT_TRUE(cloned("gitea/o/r")) << output;
  EXPECT_NE(forge.RevParse("/o/r.git", "refs/heads/korvatine_main_fine"), "") << output;
  // The manifest has no username, so "oauth2" is sent together with the token.
  EXPECT_TRUE(sentCredentials("oauth2:gt0k"));
  EXPECT_FALSE(contains(output, "gt0k")) << output;
}

TEST_F(ForgeScm, StashBitbucketAndAzureDevOpsCloneAddresses) {
  forge.CreateRepository("/scm/PRJ/app.git");
  forge.CreateRepository("/ws/site");
  forge.CreateRepository("/org/proj/_git/repo");
  // The address ends with a slash here, yet the path requested below has just one before "scm".
  s.write("stash.yaml", "name: stash\nscms:\n  default:\n    kind: stash\n    spec:\n      url: " + forge.URL() +
                            "/\n      owner: PRJ\n      repository: app\n      username: ann\n      token: st0k\n");
  s.write("bitbucket.yaml", "name: bitbucket\nscms:\n  default:\n    kind: bitbucket\n    spec:\n      owner: ws\n"
                            "      repository: site\n      username: ann\n      token: bt0k\n");
  s.write("azure.yaml", "name: azure\nscms:\n  default:\n    kind: azuredevops\n    spec:\n      organization: org\n"
                        "      project: proj\n      repository: repo\n");
  // The Bitbucket and Azure DevOps manifests carry no address, so these variables lead both to the
  // fake forge.
  RunResult r = run({"pipeline", "prepare", "--config", "stash.yaml", "--config", "bitbucket.yaml", "--config",
                     "azure.yaml"},
                    {{"KORVATINE_TEST_BITBUCKET_URL", forge.URL()},
                     {"KORVATINE_TEST_AZURE_DEVOPS_URL", forge.URL()},
                     {"KORVATINE_AZURE_DEVOPS_TOKEN", "x"}});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(cloned("stash/PRJ/app")) << output;
  EXPECT_TRUE(cloned("bitbucket/ws/site")) << output;
  // The organization is part of the clone address but not of the clone directory.
  EXPECT_TRUE(cloned("azuredevops/proj/repo")) << output;
  EXPECT_TRUE(sentCredentials("ann:st0k"));
  // The configured user "ann" is not sent for Bitbucket; the token goes with a fixed user name
  // instead.
  EXPECT_TRUE(sentCredentials("x-token-auth:bt0k"));
  // With neither username nor token in the manifest, a default user name joins the token from the
  // environment.
  EXPECT_TRUE(sentCredentials("korvatine-bot:x"));
  // A clone over HTTP begins with info/refs, so its path shows which address git was given.
  EXPECT_FALSE(forge.Requests("/scm/PRJ/app.git/info/refs").empty());
  EXPECT_FALSE(forge.Requests("/org/proj/_git/repo/info/refs").empty());
}

TEST_F(ForgeScm, RefusedSettings) {
  forge.CreateRepository("/o/r.git");
  // Turning the working branch off while force keeps its default of true is the combination being
  // refused.
  s.write("force.yaml", "name: force\nscms:\n  default:\n    kind: gitlab\n    spec:\n      url: " + forge.URL() +
                            "\n      owner: o\n      repository: r\n      workingbranch: false\n");
  // Joined to the clone directory, "gitea/../x" would climb out of the gitea directory and end in
  // "x" beside it.
  s.write("escape.yaml", "name: escape\nscms:\n  default:\n    kind: gitea\n    spec:\n      url: " + forge.URL() +
                             "\n      owner: ../x\n      repository: r\n");
  RunResult r = run({"pipeline", "prepare", "--config", "force.yaml", "--config", "escape.yaml"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(output, "The GitLab scm plugin has by default the force option set to true")) << output;
  EXPECT_TRUE(contains(output, "unclear configuration, better safe than sorry")) << output;
  EXPECT_TRUE(contains(output, "owner \"../x\"")) << output;
  EXPECT_FALSE(fs::exists(tmp("x"))) << output;
  // No directory for the kind either: the owner is refused before anything is created on disk.
  EXPECT_FALSE(fs::exists(tmp("gitea"))) << output;
}

}  // namespace
}  // namespace korvatine::e2e
