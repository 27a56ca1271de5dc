// The workflow action crawler through the built program: workflow steps that
// name container images follow them in a real registry; actions follow their
// releases on the fake GitHub and on a fake Gitea in front of
// `git http-backend`; workflows locked by `gh actions-lock` are re-locked by a
// fake `gh` that logs how it was run.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "e2e/fakeforge.hpp"
#include "e2e/githubfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

using testservers::github::FakeRelease;
using testservers::github::Listings;

// Writes workflow files, lets the `github/action` crawler turn them into pipelines and checks the
// manifests shown, the files after an apply and the calls made. The three fixtures build on each
// other: this one offers actions/checkout in two releases and a loggable `gh`, WorkflowImages adds
// a registry with two image versions, and GiteaActions adds a second forge. crawler() writes the
// manifest with its options, and run() adds the environment that leads the program to the fakes.
// Workflow files are rewritten by an apply, so tests put the old text back before trying another
// setting.
class WorkflowActions : public GitHubFixture {
 protected:
  void SetUp() override {
    GitHubFixture::SetUp();
    listings = std::make_unique<Listings>(gh);
    gh.CreateRepository("actions", "checkout");
    auto head = gh.ResolveRef("actions", "checkout", "main");
    ASSERT_TRUE(head);
    auto next = gh.Commit("actions", "checkout", "main", {{"action.yml", "runs: {using: node20}\n"}}, {}, "v4.2");
    ASSERT_TRUE(next);
    newest = *next;
    // v4 stays on the first commit and v4.2.0 goes to the newer one, so following a release
    // changes both the name and the commit.
    ASSERT_TRUE(gh.UpdateRef("actions", "checkout", "refs/tags/v4", *head, ""));
    ASSERT_TRUE(gh.UpdateRef("actions", "checkout", "refs/tags/v4.2.0", newest, ""));
    listings->AddRelease("actions", "checkout", FakeRelease{.tagName = "v4", .tagCommit = *head});
    listings->AddRelease("actions", "checkout", FakeRelease{.tagName = "v4.2.0", .tagCommit = newest});
  }

  // A `gh` on PATH that logs its arguments and the token it was given, and exits `status`.
  void fakeGh(int status) {
    // The line is written before the exit, so failing calls are logged too, and appended, so the
    // log covers all runs of a test. `$*` joins the arguments with spaces.
    s.writeProgram("bin/gh", "#!/bin/sh\necho \"$* token=$GH_TOKEN lock=$GH_ACTIONS_LOCK_GITHUB_COM_TOKEN\" >> \"" +
                                 s.dir() + "/gh.log\"\nexit " + std::to_string(status) + "\n");
  }
  std::string ghLog() const {
    std::ifstream in(s.dir() + "/gh.log");
    // When the log was never written the stream yields no characters and the result is an empty
    // string, which stands for `gh` not having been run.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // extra is taken by value because it is filled up here. map::insert leaves existing keys alone,
  // which is how a test's own entry wins. The test's bin directory comes first on PATH, so the
  // fake `gh` is found before an installed one.
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    // The test's own variables win over these.
    extra.insert({{"DOCKER_CONFIG", s.dir() + "/docker"},
                  {"KORVATINE_TEST_GITHUB_URL", gh.URL()},
                  {"PATH", s.dir() + "/bin:" + g.env().at("PATH")}});
    return GitHubFixture::run(args, extra);
  }
  // The options stand on one line after the key, so they are given as a YAML flow mapping such as
  // `{digest: false}`.
  void crawler(const std::string& options) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    github/action: " + options + "\n");
  }

  std::unique_ptr<Listings> listings;
  // Commit ID of v4.2.0, the text expected after `@` once an action is pinned.
  std::string newest;
};

class WorkflowImages : public WorkflowActions {
 protected:
  void SetUp() override {
    WorkflowActions::SetUp();
    // 1.10.0 is the newer version but sorts before 1.9.0 as text, so a plain string comparison
    // would pick the wrong tag.
    testservers::PushIndex(registry.host(), "app", "1.9.0");
    testservers::PushIndex(registry.host(), "app", "1.10.0");
  }
  testservers::RegistryServer registry;
};

TEST_F(WorkflowImages, StepsOfAWorkflow) {
  // Three kinds of step: a local action, which has no version to follow, an image and a released
  // action. Only the last two give a manifest, hence the count of 2.
  const std::string workflow = "name: ci\njobs:\n  build:\n    steps:\n      - uses: ./.github/actions/setup\n"
                               "      - uses: docker://" + registry.host() + "/app:1.9.0\n"
                               "      - uses: actions/checkout@v4\n";
  s.write(".github/workflows/ci.yml", workflow);
  s.write(".github/actions/setup/action.yml", "runs:\n  using: composite\n  steps:\n    - run: make\n");
  crawler("{}");

  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  ASSERT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;
  const size_t at = show.out.find("name: 'deps: bump actions/checkout GitHub workflow'");
  ASSERT_NE(at, std::string::npos) << show.out;
  // Cuts the text from the manifest's name up to its targets, so the IDs below are looked for
  // among this action's sources and not in the image manifest.
  const std::string action = show.out.substr(at, show.out.find("\ntargets:", at) - at);
  // A reference may be a release, a tag or a branch, so each kind gets a source, and with digests
  // on a second one for its commit.
  for (const char* id : {"release", "release_digest", "tag", "tag_digest", "branch", "branch_digest"})
    EXPECT_TRUE(contains(action, std::string("\n    ") + id + ":\n")) << id << "\n" << action;

  // Without digests the results are plain names, so the expected file text can be written out with
  // versions alone.
  crawler("{digest: false}");
  RunResult diff = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(diff.status, 0) << output;
  // Steps are counted from zero, so the image in the second step is `steps[1]`.
  EXPECT_TRUE(contains(output, "$.jobs.build.steps[1].uses")) << output;
  EXPECT_TRUE(contains(output, "docker://" + registry.host() + "/app:1.10.0")) << output;
  // A diff reports the change but must leave the file as it was.
  EXPECT_EQ(s.read(".github/workflows/ci.yml"), workflow);

  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "name: ci\njobs:\n  build:\n    steps:\n      - uses: ./.github/actions/setup\n"
            "      - uses: docker://" + registry.host() + "/app:1.10.0\n      - uses: actions/checkout@v4.2.0\n");
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

TEST_F(WorkflowActions, WhichWorkflowsAreRead) {
  const std::string job = "jobs:\n  j:\n    container: node:18\n";
  s.write(".gitea/workflows/sub/build.yaml", job);
  // Subdirectories are searched below .gitea/workflows but not below .github/workflows, so only
  // the first file counts. The two images differ so that the output tells which one was read.
  s.write(".github/workflows/sub/x.yml", "jobs:\n  j:\n    container: alpine:3.19\n");
  crawler("{}");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  ASSERT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << output;
  EXPECT_TRUE(contains(show.out, "file: .gitea/workflows/sub/build.yaml")) << show.out;
  // The newline in the pattern rules out a longer key such as `container.image`, which would not
  // fit a container given as a plain string.
  EXPECT_TRUE(contains(show.out, "key: $.jobs.j.container\n")) << "the short form is the image itself\n" << show.out;
}

TEST_F(WorkflowActions, PinnedToTheCommitOfTheNewestRelease) {
  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@v4\n");
  crawler("{}");
  // Digests are on by default: the tag gives way to the commit, and the version moves into a
  // trailing comment.
  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@" + newest + " # v4.2.0\n");

  // Pinned and commented: the comment is the version that is followed, and it is replaced.
  apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@" + newest + " # v4.2.0\n");
  auto old = gh.ResolveRef("actions", "checkout", "v4");
  ASSERT_TRUE(old);
  // Now an old pin: the hash alone names no version, so `# v4` tells the program where it stands.
  // Both the hash and the comment must be replaced.
  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@" + *old + " # v4\n");
  apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@" + newest + " # v4.2.0\n");
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

class GiteaActions : public WorkflowImages {
 protected:
  void SetUp() override {
    WorkflowImages::SetUp();
    forge.CreateRepository("/o/r.git");
    // A lightweight tag on the first commit, set before main moves on below.
    ASSERT_EQ(forge.Git("/o/r.git", {"tag", "v1.0.0", "main"}).status, 0);
    RunResult tree = forge.Git("/o/r.git", {"rev-parse", "main^{tree}"});
    // commit-tree makes a commit without a working tree: it reuses main's tree, takes main as
    // parent and prints the new ID. No branch moves until update-ref. The identity is passed with
    // -c so that the commit doesn't depend on the machine's git configuration.
    RunResult next = forge.Git("/o/r.git", {"-c", "user.name=t", "-c", "user.email=t@example.test", "commit-tree",
                                            trim(tree.out), "-p", "main", "-m", "release"});
    ASSERT_EQ(next.status, 0) << next.err;
    released = trim(next.out);
    ASSERT_EQ(forge.Git("/o/r.git", {"update-ref", "refs/heads/main", released}).status, 0);
    // -a makes an annotated tag, whose ref points to a tag object and not to the commit. The tests
    // expect `released`, so the program has to follow the tag through to its commit.
    ASSERT_EQ(forge.Git("/o/r.git", {"-c", "user.name=t", "-c", "user.email=t@example.test", "tag", "-a", "v1.1.0",
                                     "-m", "v1.1.0", released})
                  .status,
              0);
    forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [](const ForgeRequest&) {
      ForgeResponse res;
      res.body = Value::array({Value{{"tag_name", "v1.1.0"}, {"draft", false}, {"published_at", "2024-05-02T10:00:00Z"}},
                               Value{{"tag_name", "v1.0.0"}, {"draft", false}, {"published_at", "2024-05-01T10:00:00Z"}}});
      return res;
    });
    forge.Handle("GET", R"(/api/v1/version)", [](const ForgeRequest&) {
      ForgeResponse res;
      res.body = {{"version", "1.21.0"}};
      return res;
    });
    forge.Handle("GET", R"(/api/v1/settings/api)", [](const ForgeRequest&) {
      ForgeResponse res;
      res.body = {{"max_response_items", 50}, {"default_paging_num", 30}};
      return res;
    });
  }
  // git ends its output with a newline, which would otherwise become part of the ID used as an
  // argument and in expected texts.
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // The step names the action by its full address, which is how the crawler learns the host.
  std::string uses(const std::string& reference) const { return forge.URL() + "/o/r@" + reference; }
  // The credentials entry tells the crawler which kind of forge the host is. `extra` lands inside
  // the same braces, so it must begin with a comma: `, digest: false` adds a second key.
  std::string options(const std::string& extra = "") const {
    return "{credentials: {127.0.0.1: {kind: gitea, token: t}}" + extra + "}";
  }

  FakeForge forge;
  std::string released;
};

TEST_F(GiteaActions, ReleaseOfAGiteaForge) {
  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: " + uses("v1.0.0") + "\n");
  crawler(options());
  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "jobs:\n  build:\n    steps:\n      - uses: " + uses(released) + " # v1.1.0\n");
  // The same token goes out in two forms: as a Bearer header to the API and as the password of the
  // user oauth2 to git.
  for (const auto& q : forge.Requests("/api/v1/repos/o/r/releases"))
    EXPECT_EQ(q.headers.Get("Authorization"), "Bearer t");
  for (const auto& c : forge.GitCredentials()) EXPECT_EQ(c, "oauth2:t");
  // Without this the loop above would also pass if git had never sent credentials.
  EXPECT_FALSE(forge.GitCredentials().empty());

  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: " + uses("v1.0.0") + "\n");
  crawler(options(", digest: false"));
  apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"), "jobs:\n  build:\n    steps:\n      - uses: " + uses("v1.1.0") + "\n");

  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: " + uses("main") + "\n");
  // A branch name has no newer version to move to, so with digests off there is nothing to
  // propose.
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 0")) << output;

  // With digests a branch is followed through its head commit.
  crawler(options());
  apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".github/workflows/ci.yml"),
            "jobs:\n  build:\n    steps:\n      - uses: " + uses(released) + " # main\n");
}

TEST_F(GiteaActions, AnUnnamedHostGetsNothing) {
  s.write(".github/workflows/ci.yml", "jobs:\n  build:\n    steps:\n      - uses: " + uses("v1.0.0") + "\n");
  // The host has no credentials entry here, so its kind is unknown. The crawler must report that
  // and send the host no request at all.
  crawler("{}");
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 0")) << output;
  EXPECT_TRUE(contains(output, "unknown git provider \"127.0.0.1\"")) << output;
  EXPECT_TRUE(forge.Requests().empty());
}

TEST_F(GiteaActions, LockedWorkflows) {
  // One reference of each sort: a GitHub action, a Gitea action and a container image, which gives
  // three manifests while nothing is locked.
  const std::string workflow = "jobs:\n  build:\n    steps:\n      - uses: actions/checkout@v4\n"
                               "      - uses: " + uses("v1.0.0") + "\n    container: " + registry.host() + "/app:1.9.0\n";
  s.write(".github/workflows/ci.yml", workflow);
  crawler(options());

  // No lock file: gh is never asked.
  fakeGh(0);
  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  ASSERT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 3")) << output;
  EXPECT_EQ(ghLog(), "");

  // The lock file names this workflow, so an action may be updated only if its lock can be
  // renewed. That drops the Gitea action; checkout and the image remain.
  s.write(".github/workflows/actions.lock", "workflows:\n  ./.github/workflows/ci.yml:\n    - actions/checkout@v4\n");
  show = run({"manifest", "show", "--config", "manifest.yaml"});
  ASSERT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;
  EXPECT_TRUE(contains(output, "\"gh actions-lock\" can't lock it")) << output;
  // The lock command is guarded by DRY_RUN, so a run that only shows changes doesn't rewrite the
  // lock file.
  EXPECT_TRUE(contains(show.out, "command: if [ \"$DRY_RUN\" != \"true\" ]; then gh actions-lock "
                                 "'.github/workflows/ci.yml'; fi"))
      << show.out;
  const size_t env = show.out.find("environments:");
  ASSERT_NE(env, std::string::npos) << show.out;
  // Limits the search to the list of environment names, which ends where `changedif:` begins.
  const std::string names = show.out.substr(env, show.out.find("changedif:", env) - env);
  size_t last = 0;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "GH_TOKEN", "GH_ACTIONS_LOCK_GITHUB_COM_TOKEN"}) {
    size_t p = names.find(std::string("name: ") + name + "\n");
    ASSERT_NE(p, std::string::npos) << name << "\n" << names;
    // Each name must come after the one before, which fixes the order as well as the presence.
    // Starting from 0 works because the text opens with `environments:`, so the first match lies
    // further on.
    EXPECT_GT(p, last) << name << " out of allow-list order\n" << names;
    last = p;
  }
  EXPECT_FALSE(contains(show.out, "t0k")) << show.out;
  // Exact equality shows that `gh` was only probed once for the subcommand and got no token for
  // it.
  EXPECT_EQ(ghLog(), "actions-lock --help token= lock=\n");

  // The lock command runs after the workflow changed, with the token handed over.
  RunResult apply = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(apply.status, 0) << output;
  // Digests are on, yet the locked action is written with its tag and no commit: the pin is left
  // to the lock file.
  EXPECT_TRUE(contains(s.read(".github/workflows/ci.yml"), "- uses: actions/checkout@v4.2.0\n"));
  // A substring check, because the log still holds the earlier probe. Both variables must carry
  // the token.
  EXPECT_TRUE(contains(ghLog(), "actions-lock .github/workflows/ci.yml token=t0k lock=t0k\n")) << ghLog();
  // The token may reach `gh`, but must not appear in what the program prints.
  EXPECT_FALSE(contains(output, "t0k")) << output;

  // Without a working gh the locked workflow keeps only its image manifest.
  s.write(".github/workflows/ci.yml", workflow);
  // Exit status 1 makes the probe fail, so checkout is now skipped as well; the image needs no
  // lock and stays, hence one manifest.
  fakeGh(1);
  show = run({"manifest", "show", "--config", "manifest.yaml"});
  ASSERT_EQ(show.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << output;
  EXPECT_TRUE(contains(output, "skipping the actions of \".github/workflows/ci.yml\": the workflow is locked in "
                               "\".github/workflows/actions.lock\" but \"gh actions-lock\" can't update it"))
      << output;
}

}  // namespace
}  // namespace korvatine::e2e
