// The `github` SCM through the built program against the fake GitHub: clones
// and pushes with the token, commits through createCommitOnBranch, refused
// settings.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/githubfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/hash/hash.hpp"
#include "lib/testservers/github/github.hpp"

namespace korvatine::e2e {
namespace {

namespace fs = std::filesystem;

// Applies manifests with a `github` SCM and compares the program's local clone with the repository
// held by the fake GitHub. manifest() gives the shared SCM and tag target, cloneDir() and in()
// look into the clone, and mutations() filters the logged GraphQL requests. Changes reach the
// server by two routes: a git push with the token, or createCommitOnBranch, where each commit
// names the head it builds on. The last tests cover a change the API route cannot carry and
// settings that are refused.
class GithubScm : public GitHubFixture {
 protected:
  void SetUp() override {
    GitHubFixture::SetUp();
    gh.CreateRepository("acme", "app", {{"values.yaml", "tag: 1.0\n"}, {"old.txt", "old\n"}});
  }
  // extraSpec continues the SCM's `spec:` and extraTargets the `targets:` map, so each must bring
  // the indent of its place and end with a newline.
  std::string manifest(const std::string& extraSpec, const std::string& extraTargets = "") {
    return "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: github\n    spec:\n      url: " + gh.URL() +
           "\n      owner: acme\n      repository: app\n      branch: main\n" + extraSpec +
           "targets:\n  tag:\n    name: update tag\n    kind: yaml\n    scmid: default\n"
           "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"2.0\"\n" +
           extraTargets;
  }
  // Clones are kept by owner and repository under the test's own directory, which lets a test
  // inspect them after the run.
  std::string cloneDir() { return s.dir() + "/.tmp/korvatine/github/acme/app"; }
  // The output is trimmed so that an object ID can be compared without git's closing newline.
  std::string in(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> a{"-C", dir};
    a.insert(a.end(), args.begin(), args.end());
    return trimmed(g.git(a));
  }
  // The opening bracket after the field name makes this match a call with arguments, not a longer
  // name that merely begins the same way.
  std::vector<testservers::github::LoggedRequest> mutations(const std::string& field) {
    std::vector<testservers::github::LoggedRequest> out;
    for (auto& r : gh.Requests("/api/graphql"))
      if (contains(r.graphqlQuery, field + "(")) out.push_back(r);
    return out;
  }
};

TEST_F(GithubScm, ApplyPushesTheWorkingBranchWithTheToken) {
  s.write("manifest.yaml", manifest(""));
  RunResult r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  ASSERT_TRUE(fs::exists(cloneDir() + "/.git")) << output;
  auto pushed = gh.ResolveRef("acme", "app", "refs/heads/korvatine_main_deps");
  ASSERT_TRUE(pushed) << output;
  auto shown = gh.Git("acme", "app", {"show", "korvatine_main_deps:values.yaml"});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->out, "tag: \"2.0\"\n");
  bool sawBasic = false;
  // Basic authentication is the Base64 of `user:password`, here the user oauth2 with the token as
  // password.
  std::string expected = "Basic " + hash::Base64Encode("oauth2:t0k");
  // One matching request is enough, as git may first ask without credentials and repeat the
  // request after being challenged.
  for (const auto& req : gh.Requests("/acme/app.git")) sawBasic |= req.authorization == expected;
  EXPECT_TRUE(sawBasic);
  EXPECT_TRUE(gh.Problems().empty());
}

TEST_F(GithubScm, CommitThroughTheAPI) {
  // `dependson: [tag]` fixes the order of the targets, so the first commit is the edit of
  // values.yaml and the second the removal of old.txt. The squash option is set only to provoke
  // the warning.
  s.write("manifest.yaml",
          manifest("      commitusingapi: true\n      commitmessage:\n        squash: true\n",
                   "  drop:\n    name: drop old\n    kind: shell\n    scmid: default\n    disablesourceinput: true\n"
                   "    dependson: [tag]\n    spec:\n      command: rm old.txt && echo removed\n"));
  // Taken before the run, as the working branch starts from this commit and the first API commit
  // must name it as its expected head.
  std::string mainHead = gh.ResolveRef("acme", "app", "refs/heads/main").value();
  RunResult r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Squash commit is not supported when using GitHub API to create the commit. Ignoring "
                               "the squash option."))
      << output;
  auto commits = mutations("createCommitOnBranch");
  ASSERT_GE(commits.size(), 1u) << output;
  const Value& in0 = commits[0].graphqlVariables["input"];
  EXPECT_EQ(in0["fileChanges"]["additions"][0]["path"], "values.yaml");
  // The API takes whole file contents in Base64, not a diff.
  EXPECT_EQ(in0["fileChanges"]["additions"][0]["contents"], hash::Base64Encode("tag: \"2.0\"\n"));
  EXPECT_EQ(in0["expectedHeadOid"], mainHead);
  EXPECT_FALSE(in0["message"].contains("body"));
  auto remote = gh.ResolveRef("acme", "app", "refs/heads/korvatine_main_deps");
  ASSERT_TRUE(remote);
  // The commit is made on the server, so the clone has to be moved to it afterwards; otherwise its
  // HEAD would differ from the remote branch.
  EXPECT_EQ(in(cloneDir(), {"rev-parse", "HEAD"}), *remote);
  ASSERT_EQ(commits.size(), 2u) << output;
  const Value& in1 = commits[1].graphqlVariables["input"];
  EXPECT_EQ(in1["fileChanges"]["deletions"][0]["path"], "old.txt");
  // The branch tip is the second commit, so `^` names the first one, which the second must have
  // expected as head. The comparison with mainHead ties this to a chain that began at main; if it
  // did not, the empty string makes the check fail.
  EXPECT_EQ(in1["expectedHeadOid"], commits[0].graphqlVariables["input"]["expectedHeadOid"].get<std::string>() == mainHead
                                        ? gh.ResolveRef("acme", "app", "refs/heads/korvatine_main_deps^").value()
                                        : std::string());
  // `cat-file -e` exits with a non-zero status when the object doesn't exist, which here means the
  // deletion reached the branch.
  EXPECT_TRUE(gh.Git("acme", "app", {"cat-file", "-e", "korvatine_main_deps:old.txt"})->exitCode != 0);
  // The branch was made through the API: the push had nothing to force.
  EXPECT_FALSE(contains(output, "forced")) << output;
  EXPECT_TRUE(gh.Problems().empty()) << (gh.Problems().empty() ? "" : gh.Problems()[0]);
}

TEST_F(GithubScm, ChangedSymlinkFailsTheApiCommit) {
  // The target creates a symlink, which has no place among path and contents additions, so the run
  // must fail and name the setting to change.
  s.write("manifest.yaml",
          "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: github\n    spec:\n      url: " + gh.URL() +
              "\n      owner: acme\n      repository: app\n      branch: main\n      commitusingapi: true\n"
              "targets:\n  link:\n    name: add link\n    kind: shell\n    scmid: default\n"
              "    disablesourceinput: true\n    spec:\n      command: ln -s values.yaml link && echo changed\n");
  RunResult r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "file \"link\" is a symlink: the GitHub API cannot commit a symlink, set "
                               "commitUsingApi to false"))
      << output;
}

TEST_F(GithubScm, RefusedSettings) {
  struct Case {
    std::string spec;
    std::string message;
    std::map<std::string, std::string> env;
  };
  // Each message names the rule that was broken. The repository `..` matters because clones are
  // stored by owner and repository: acme/.. would resolve to the directory above acme. Only the
  // last case has complete settings, and it replaces the token variable through env.
  std::vector<Case> cases{
      {"      owner: acme\n      repository: app\n      token: x\n      app:\n        clientid: c\n",
       "you cannot use both token and app authentication methods"},
      {"      branch: main\n", "github parameter(s) required: [owner,repository]"},
      {"      owner: acme\n      repository: app\n      branch: main\n      workingbranch: false\n",
       "unclear configuration, better safe than sorry"},
      {"      owner: acme\n      repository: ..\n", "is not a plain name"},
      {"      url: " + gh.URL() + "\n      owner: acme\n      repository: app\n      branch: main\n",
       "failed to get access token: no access token found",
       {{"KORVATINE_GITHUB_TOKEN", ""}}},
  };
  for (const auto& c : cases) {
    s.write("m.yaml", "name: refused\nscms:\n  default:\n    kind: github\n    spec:\n" + c.spec +
                          "targets:\n  t:\n    kind: file\n    scmid: default\n    disablesourceinput: true\n"
                          "    spec:\n      file: x.txt\n      content: x\n");
    // c.env is empty for the first four cases, which therefore run with the fixture's own
    // variables.
    RunResult r = run({"pipeline", "apply", "--config", "m.yaml"}, c.env);
    EXPECT_NE(r.status, 0) << c.spec << output;
    EXPECT_TRUE(contains(output, c.message)) << c.spec << output;
  }
}

}  // namespace
}  // namespace korvatine::e2e
