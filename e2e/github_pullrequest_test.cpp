// The github/pullrequest action through the built program against the fake
// GitHub: opening, updating, labels, the comparison, merge settings and the
// clean pass.

#include <gtest/gtest.h>

#include "e2e/githubfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/pullrequests.hpp"
#include "lib/timefmt/time.hpp"

namespace korvatine::e2e {
namespace {

using testservers::github::FakePullRequest;
using testservers::github::FakePullRequests;

// Runs `pipeline apply` on a generated manifest and checks both what the program prints and which
// mutations the fake GitHub received. SetUp lays a pull request fake over the inherited gh and
// creates acme/app; manifest() builds the YAML, apply() writes and runs it, and the test then
// reads prs. The mutation log grows over a whole test, so counts taken after a second run include
// those of the first. Where a test applies several times, a later run meets the branch and request
// an earlier one left, so the order of steps matters.
class GithubPullRequest : public GitHubFixture {
 protected:
  void SetUp() override {
    GitHubFixture::SetUp();
    prs = std::make_unique<FakePullRequests>(gh);
    gh.CreateRepository("acme", "app", {{"values.yaml", "tag: 1.0\n"}, {"other.yaml", "v: 1\n"}});
  }
  // gtest evaluates the streamed message only when the expectation fails, so element 0 is not read
  // from an empty list.
  void TearDown() override { EXPECT_TRUE(gh.Problems().empty()) << gh.Problems()[0]; }
  RunResult apply(const std::string& manifest) {
    s.write("manifest.yaml", manifest);
    return run({"pipeline", "apply", "--config", "manifest.yaml"});
  }
  // A pipeline writing `value` into values.yaml (and, with `other`, into
  // other.yaml) with a github/pullrequest action of `actionSpec`.
  std::string manifest(const std::string& actionSpec, const std::string& value = "2.0", bool other = false) {
    // actionSpec is pasted in raw, so its lines need six spaces of indent and a closing newline;
    // when it is empty the `spec:` key is left out too. The manifest has no sources, hence
    // disablesourceinput and a literal value.
    std::string m = "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: github\n    spec:\n      url: " +
                    gh.URL() + "\n      owner: acme\n      repository: app\n      branch: main\n" +
                    "actions:\n  pr:\n    kind: github/pullrequest\n    title: Bump tag\n    scmid: default\n" +
                    (actionSpec.empty() ? "" : "    spec:\n" + actionSpec) +
                    "targets:\n  tag:\n    name: update tag\n    kind: yaml\n    scmid: default\n"
                    "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"" +
                    value + "\"\n";
    // Appending works only because `targets:` is the last section of the string above.
    if (other)
      m += "  other:\n    name: update other\n    kind: yaml\n    scmid: default\n    disablesourceinput: true\n"
           "    spec:\n      file: other.yaml\n      key: $.v\n      value: \"2\"\n";
    return m;
  }

  // Being a member of the derived class, it is destroyed before the inherited gh it was built on.
  std::unique_ptr<FakePullRequests> prs;
};

TEST_F(GithubPullRequest, OpensOnceAndUpdatesOnTheNextRun) {
  ASSERT_EQ(apply(manifest("      labels: [deps]\n")).status, 0) << output;
  auto created = prs->Mutations("createPullRequest");
  ASSERT_EQ(created.size(), 1u) << output;
  EXPECT_EQ(created[0].input["baseRefName"], "main");
  // The head branch name carries the base branch `main` and the pipeline ID `deps` from the
  // manifest.
  EXPECT_EQ(created[0].input["headRefName"], "korvatine_main_deps");
  EXPECT_EQ(created[0].input["title"], "Bump tag");
  auto labels = prs->Mutations("createLabel");
  ASSERT_EQ(labels.size(), 1u) << output;
  EXPECT_EQ(labels[0].input["name"], "deps");
  EXPECT_EQ(labels[0].input["color"], "ededed");
  EXPECT_EQ(labels[0].input["description"], "Created by Korvatine");
  std::string labelID = prs->Labels("acme", "app").at(0).id;
  // The first run already sends one update after the create: that mutation carries the label IDs.
  auto updated = prs->Mutations("updatePullRequest");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].input["labelIds"], (Value{labelID}));
  EXPECT_TRUE(contains(output, "Pull Request available at:")) << output;

  // The tag is already 2.0 on the working branch, so the second target supplies the new change.
  // The request must be found again by its branches and updated: still one create, now two
  // updates.
  ASSERT_EQ(apply(manifest("      labels: [deps]\n", "2.0", true)).status, 0) << output;
  EXPECT_EQ(prs->Mutations("createPullRequest").size(), 1u) << output;
  EXPECT_EQ(prs->Mutations("updatePullRequest").size(), 2u) << output;
  std::string body = prs->PullRequests().at(0).body;
  // The second run has to keep the first target's report in the body while adding its own.
  EXPECT_TRUE(contains(body, "update tag")) << body;
  EXPECT_TRUE(contains(body, "update other")) << body;
  EXPECT_EQ(prs->PullRequests().at(0).labelIDs, (std::vector<std::string>{labelID}));
}

TEST_F(GithubPullRequest, TheComparisonDecides) {
  struct Case {
    std::string status, value;
    std::string error;
  };
  // A comparison of BEHIND or IDENTICAL means there is nothing to propose, so the run succeeds
  // without a request; a status the program doesn't know fails it. Each case writes another value,
  // so no run finds its change already made by the one before.
  for (const auto& c : std::vector<Case>{{"BEHIND", "2.0", ""}, {"IDENTICAL", "3.0", ""}, {"", "4.0", "unknown status \"\""}}) {
    prs->SetCompareStatus("acme", "app", c.status);
    RunResult r = apply(manifest("", c.value));
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.status << output;
    } else {
      EXPECT_NE(r.status, 0) << output;
      EXPECT_TRUE(contains(output, c.error)) << output;
    }
    EXPECT_TRUE(prs->Mutations("createPullRequest").empty()) << c.status << output;
    EXPECT_TRUE(prs->Mutations("updatePullRequest").empty()) << c.status << output;
    EXPECT_FALSE(contains(output, "Pull Request available at:")) << output;
  }
}

TEST_F(GithubPullRequest, MergeSettings) {
  auto thirtyMinutesAgo = timefmt::Time::FromSystem(std::chrono::system_clock::now() - std::chrono::minutes(30))
                              .UTC()
                              .Format(timefmt::RFC3339);
  // Base and head match what the manifest yields, so the runs below pick up this open request
  // instead of creating one.
  prs->Add(FakePullRequest{.owner = "acme", .repo = "app", .baseRefName = "main",
                           .headRefName = "korvatine_main_deps", .title = "Bump tag", .body = "",
                           .createdAt = thirtyMinutesAgo});
  struct Case {
    std::string spec, value;
    int status;
    std::string message;
  };
  // With `after: 1h` a request 30 minutes old is too young, which is a wait and not an error,
  // hence status 0. The other three are refusals: `2d` fails because the duration syntax has no
  // day unit.
  std::vector<Case> cases{
      {"      merge:\n        strategy: client\n        after: 1h\n", "2.0", 0,
       "Pull request is only 30m0s old — waiting for merge.after duration of 1h0m0s"},
      {"      merge:\n        strategy: client\n        after: 2d\n", "3.0", 1,
       "invalid merge.after duration \"2d\": time: unknown unit \"d\" in duration \"2d\""},
      {"      merge:\n        strategy: auto\n", "4.0", 1, "automerge is not allowed on repository"},
      {"      mergemethod: fast-forward\n", "5.0", 1,
       "wrong merge method defined, accepting one of 'squash', 'merge', 'rebase', or ''"},
  };
  for (const auto& c : cases) {
    RunResult r = apply(manifest(c.spec, c.value));
    EXPECT_EQ(r.status, c.status) << c.spec << output;
    EXPECT_TRUE(contains(output, c.message)) << c.spec << output;
  }
  // Checked after the whole loop, so it covers all four cases at once.
  EXPECT_TRUE(prs->Mutations("mergePullRequest").empty());
  EXPECT_TRUE(prs->Mutations("enablePullRequestAutoMerge").empty());
  EXPECT_EQ(prs->Mutations("createPullRequest").size(), 0u);

  // The deprecated kind and switch: the auto strategy; the method goes upper-cased.
  prs->SetAutoMergeAllowed("acme", "app", true);
  std::string old = manifest("      automerge: true\n      mergemethod: Squash\n", "6.0");
  // 24 is the length of `kind: github/pullrequest`. The SCM's own `kind: github` comes earlier in
  // the text but doesn't match the longer search string, so only the action changes.
  old.replace(old.find("kind: github/pullrequest"), 24, "kind: github");
  ASSERT_EQ(apply(old).status, 0) << output;
  EXPECT_TRUE(contains(output, "The kind \"github\" for actions is deprecated in favor of 'github/pullrequest'"))
      << output;
  EXPECT_TRUE(contains(output, "'automerge' is deprecated, please use 'merge.strategy: auto' instead")) << output;
  auto enabled = prs->Mutations("enablePullRequestAutoMerge");
  ASSERT_EQ(enabled.size(), 1u) << output;
  EXPECT_EQ(enabled[0].input["mergeMethod"], "SQUASH");
}

TEST_F(GithubPullRequest, TheCleanPassClosesARequestWithoutChanges) {
  ASSERT_EQ(apply(manifest("")).status, 0) << output;
  ASSERT_EQ(prs->PullRequests().size(), 1u) << output;
  // The same change lands on main by other means: the request carries nothing any more.
  auto written = gh.Git("acme", "app", {"show", "korvatine_main_deps:values.yaml"});
  // The content is read back from the working branch so that the commit on main matches the
  // program's own output byte for byte, quoting included; otherwise a difference would remain and
  // the request would stay open.
  ASSERT_TRUE(written);
  ASSERT_TRUE(gh.Commit("acme", "app", "main", {{"values.yaml", written->out}}, {}, "same change"));

  ASSERT_EQ(apply(manifest("")).status, 0) << output;
  auto closed = prs->Mutations("closePullRequest");
  ASSERT_EQ(closed.size(), 1u) << output;
  EXPECT_EQ(prs->PullRequests()[0].state, "CLOSED");
  auto comments = prs->Mutations("addComment");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].input["body"], "Pull request closed as no changed file detected");
  EXPECT_TRUE(contains(output, "Pull request closed as no changed file detected at:")) << output;

  // Nothing open: the next clean pass has nothing to do.
  ASSERT_EQ(apply(manifest("")).status, 0) << output;
  // The count is cumulative, so one still means that the third run closed nothing.
  EXPECT_EQ(prs->Mutations("closePullRequest").size(), 1u);
}

}  // namespace
}  // namespace korvatine::e2e
