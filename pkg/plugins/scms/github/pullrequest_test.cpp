/*
 * Runs the pull request action against an in-process fake GitHub and judges it by the mutations
 * the fake recorded, the log text and the report handed back. The fixture seeds one repository
 * with a working branch, and its handler() builds a new action on each call, so a later run can
 * learn of an earlier one only through the fake or through the process-wide record of announced
 * requests. Mutations pile up in the fake for the length of a test, while take() drains the
 * captured log; counts are therefore cumulative and log checks cover only what came since the
 * previous take(). Time comes from a fake clock, which lets the tests set ages and inspect pauses
 * without waiting.
 */
#include "pkg/plugins/scms/github/pullrequest.hpp"

#include <gtest/gtest.h>

#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/pullrequests.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::scms::github {
namespace {

using testservers::github::FakeGitHub;
using testservers::github::FakePullRequest;
using testservers::github::FakePullRequests;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Expects well-formed RFC 3339 text, as the parse result is dereferenced directly. The nanosecond
// count is cast to the system clock's own tick, which may be coarser than a nanosecond on some
// platforms.
std::chrono::system_clock::time_point at(const std::string& rfc3339) {
  auto t = timefmt::Parse(timefmt::RFC3339, rfc3339);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t->UnixNano())));
}

// Needs only the log capture, because validation works on the decoded spec alone.
class ActionSpecTest : public core::log::CapturedLogTest {};

TEST_F(ActionSpecTest, Validate) {
  struct Case {
    // Raw form, as a user would write it; each row goes through the record decoder before
    // validation.
    Value spec;
    std::string error;     // "" when valid
    std::string strategy;  // after validation
    bool warned = false;
  };
  // "Squash" and "Client" show that case is ignored when checking and that the strategy stays as
  // written. The automerge rows show the deprecated flag winning over an explicit strategy: true
  // with "manual" ends as "auto", and false alone ends as "manual".
  std::vector<Case> cases{
      {{{"mergemethod", "Squash"}}, "", ""},
      {{{"mergemethod", "fast-forward"}}, "wrong merge method defined, accepting one of 'squash', 'merge', 'rebase', or ''"},
      {{{"automerge", true}, {"merge", {{"strategy", "manual"}}}}, "", "auto", true},
      {{{"automerge", false}}, "", "manual", true},
      {{{"merge", {{"strategy", "Client"}}}}, "", "Client"},
      {{{"merge", {{"strategy", "later"}}}},
       "invalid merge strategy \"later\", accepting one of 'client', 'auto', 'manual', or ''"},
  };
  for (const auto& c : cases) {
    auto spec = record::decodeAs<ActionSpec>(c.spec);
    ASSERT_TRUE(spec) << c.spec.dump();
    auto st = spec->Validate();
    // Drained before the error branch, or the text logged by a refused row would be counted
    // against the next one.
    std::string logged = take();
    if (!c.error.empty()) {
      ASSERT_FALSE(st) << c.spec.dump();
      EXPECT_EQ(st.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(st) << c.spec.dump() << ": " << st.error().message();
    EXPECT_EQ(spec->Merge.Strategy, c.strategy) << c.spec.dump();
    // The deprecated flag is used up by validation, which leaves the strategy as the one place
    // that holds the choice.
    EXPECT_FALSE(spec->AutoMerge.has_value());
    EXPECT_EQ(contains(logged, "'automerge' is deprecated, please use 'merge.strategy: auto' instead"), c.warned)
        << logged;
  }
  // The rows above compare message text; this checks that the error can also be recognised by
  // identity with is().
  auto bad = record::decodeAs<ActionSpec>(Value{{"mergemethod", "fast-forward"}});
  EXPECT_TRUE(bad->Validate().error().is(ErrBadMergeMethod));
}

// Against the fake GitHub: acme/app with a working branch one commit ahead of main.
class PullRequestTest : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    gh.AddToken("t0k");
    gh.ServeRepositories();
    prs = std::make_unique<FakePullRequests>(gh);
    gh.CreateRepository("acme", "app", {{"values.yaml", "tag: 1.0\n"}});
    std::string main = gh.ResolveRef("acme", "app", "refs/heads/main").value();
    // The working branch starts at main's commit, so the commit added next has that one as its
    // parent and is the only difference between the branches.
    ASSERT_TRUE(gh.UpdateRef("acme", "app", "refs/heads/" + working, main, ""));
    head = gh.Commit("acme", "app", working, {{"values.yaml", "tag: 2.0\n"}}, {}, "bump").value();
    // The spec built in handler() carries no token, so this must be the same token that was added
    // to the fake.
    env.set("KORVATINE_GITHUB_TOKEN", "t0k");
  }
  // Decodes and validates the spec, as the action expects a validated one, and gives the action
  // the fixture's clock. Nothing carries over between two handlers: a second run has to find the
  // pull request by asking the fake.
  std::shared_ptr<PullRequest> handler(Value spec = Value::object(), const std::string& owner = "acme") {
    auto s = record::decodeAs<Spec>(Value{{"url", gh.URL()},       {"owner", owner},  {"repository", "app"},
                                          {"branch", "main"},      {"directory", gh.root() + "/clone"}});
    auto g = Github::New(*s, "deps");
    // EXPECT rather than ASSERT, because ASSERT can be used only in functions returning void. The
    // message picks its text by the result, since error() is wanted only on failure.
    EXPECT_TRUE(g) << (g ? "" : g.error().message());
    auto a = record::decodeAs<ActionSpec>(spec);
    EXPECT_TRUE(a);
    EXPECT_TRUE(a->Validate());
    return std::make_shared<PullRequest>(*g, *a, clock);
  }
  // The target ID ends up in the text "update t1" or "update t2", which is how the tests tell
  // whose report a body holds. The title "Bump x" becomes the title of a newly opened request.
  core::reports::Action report(const std::string& targetID = "t1") {
    core::reports::Action r;
    r.ID = "pipeline";
    r.Title = "Bump x";
    r.PipelineTitle = "deps";
    r.Targets.push_back({targetID, "update " + targetID, "changed " + targetID, {}});
    return r;
  }
  // Puts an open request straight into the fake and returns its ID. It is not recorded as a
  // mutation, so a test that starts this way still begins with an empty mutation list.
  std::string openOne(const std::string& title = "Bump x") {
    return prs->Add(FakePullRequest{.owner = "acme", .repo = "app", .baseRefName = "main", .headRefName = working,
                                    .title = title, .body = "old body"});
  }
  // Finds requests by a piece of their query text. This makes reads countable, which the list of
  // mutations does not show.
  std::vector<std::string> graphqlDocuments(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& r : gh.Requests("/api/graphql"))
      if (contains(r.graphqlQuery, part)) out.push_back(r.graphqlQuery);
    return out;
  }
  // Fails a test for any problem the fake noted, even when its own checks passed. The message is
  // evaluated only on failure, so element 0 is read only when the list has one.
  void TearDown() override {
    EXPECT_TRUE(gh.Problems().empty()) << gh.Problems()[0];
    CapturedLogTest::TearDown();
  }

  utils::github::testing::ScopedGitHubEnv env;
  // Declared before the pull request store that is built on it, so it is destroyed after that
  // store.
  FakeGitHub gh;
  std::unique_ptr<FakePullRequests> prs;
  // Half an hour after the creation time used in MergeStrategies. Handlers keep a pointer to this
  // clock; they are locals of the test bodies and so go before it does.
  http::FakeClock clock{at("2026-01-01T10:30:00Z")};
  // Has to equal the branch name the handler works out for branch "main" and the "deps" given to
  // Github::New; otherwise the action would look for a branch the fixture never made.
  std::string working = "korvatine_main_deps";
  std::string head;
  core::pipeline::resource::Context ctx;
};

TEST_F(PullRequestTest, OpensCreatesTheMissingLabelAndUpdatesLater) {
  // Seven labels do not fit in one page of five. Read from the last, the first page holds l2 to l6
  // and the second l0 and l1, so finding the wanted l0 depends on following the pages.
  for (int i = 0; i < 7; ++i) prs->AddLabel("acme", "app", "l" + std::to_string(i));
  auto pr = handler(Value{{"labels", {"deps", "l0"}}, {"description", "Read me first"}});
  auto r = report();
  ASSERT_TRUE(pr->CreateAction(ctx, r, false));
  std::string logged = take();

  auto created = prs->Mutations("createPullRequest");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].input["baseRefName"], "main");
  EXPECT_EQ(created[0].input["headRefName"], working);
  EXPECT_EQ(created[0].input["title"], "Bump x");
  EXPECT_EQ(created[0].input["repositoryId"], "R:acme/app");
  EXPECT_EQ(created[0].input["maintainerCanModify"], true);
  EXPECT_EQ(created[0].input["draft"], false);
  // The head repository is named only when the request goes to a parent repository; here both
  // branches live in acme/app.
  EXPECT_FALSE(created[0].input.contains("headRepositoryId"));
  std::string opened = created[0].input["body"].get<std::string>();
  // The user's description has to come before the report of the targets in the body.
  EXPECT_LT(opened.find("Read me first"), opened.find("update t1")) << opened;
  auto label = prs->Mutations("createLabel");
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].input, (Value{{"repositoryId", "R:acme/app"},
                                   {"color", "ededed"},
                                   {"name", "deps"},
                                   {"description", "Created by Korvatine"}}));
  // The new label is the last one added to the repository, after l0 to l6.
  std::string depsID = prs->Labels("acme", "app").back().id;
  auto updated = prs->Mutations("updatePullRequest");
  ASSERT_EQ(updated.size(), 1u);
  // The label that already existed comes before the created one, although the spec lists "deps"
  // first.
  EXPECT_EQ(updated[0].input["labelIds"], (Value{prs->Labels("acme", "app")[0].id, depsID}));
  // With no assignees wanted the key is left out altogether, not sent as an empty list.
  EXPECT_FALSE(updated[0].input.contains("assigneeIds"));
  // The repository's 7 labels come 5 at a time, from the last; the request's none in one page.
  EXPECT_EQ(graphqlDocuments("labels(last: 5, before: $before)").size(), 3u);
  EXPECT_TRUE(contains(logged, "Label \"deps\" created on repository acme/app")) << logged;
  EXPECT_TRUE(contains(logged, "\nPull Request available at:\n\n\t" + gh.URL() + "/acme/app/pull/1\n\n")) << logged;
  EXPECT_EQ(r.Link, gh.URL() + "/acme/app/pull/1");
  EXPECT_TRUE(contains(r.Description, "update t1"));

  // A later run updates the same request; the body keeps the first run's target.
  auto again = handler(Value{{"labels", {"deps"}}});
  auto r2 = report("t2");
  ASSERT_TRUE(again->CreateAction(ctx, r2, false));
  logged = take();
  EXPECT_EQ(prs->Mutations("createPullRequest").size(), 1u);
  // Still the one from the first run: "deps" now exists and is matched, not created again.
  EXPECT_EQ(prs->Mutations("createLabel").size(), 1u);
  std::string body = prs->PullRequests()[0].body;
  EXPECT_TRUE(contains(body, "update t1") && contains(body, "update t2")) << body;
  // The second run wanted only "deps", yet l0 stays: labels already on the request are kept and
  // wanted ones are added to them.
  EXPECT_EQ(prs->PullRequests()[0].labelIDs.size(), 2u);
  // The notice is remembered by pull request ID for the life of the process, so this holds only
  // while no earlier test in the same run has announced that ID.
  EXPECT_TRUE(contains(logged, "Existing GitHub pull request found: " + gh.URL() + "/acme/app/pull/1")) << logged;

  // With the reset flag the old report goes.
  auto reset = handler();
  auto r3 = report("t3");
  ASSERT_TRUE(reset->CreateAction(ctx, r3, true));
  // Announced once per process, whichever handler finds it.
  EXPECT_FALSE(contains(take(), "Existing GitHub pull request found"));
  body = prs->PullRequests()[0].body;
  EXPECT_TRUE(contains(body, "update t3") && !contains(body, "update t1")) << body;
  // A spec without labels sends no label list at all.
  EXPECT_FALSE(prs->Mutations("updatePullRequest").back().input.contains("labelIds"));
}

// Only a branch that carries something of its own is worth a request: behind or identical ends
// quietly, diverged opens one, and a status the action does not know is an error.
TEST_F(PullRequestTest, TheComparisonDecidesWhetherToOpen) {
  struct Case {
    std::string status;
    bool opens;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"BEHIND", false, ""},
                                         {"IDENTICAL", false, ""},
                                         {"DIVERGED", true, ""},
                                         {"", false, "unknown status \"\""}}) {
    prs->SetCompareStatus("acme", "app", c.status);
    auto r = report();
    // Kept for comparison, as a run that opens nothing must leave every part of the report as it
    // was.
    auto before = r;
    // The mutation list grows across the rows, so each row is judged by the difference.
    size_t opened = prs->Mutations("createPullRequest").size();
    auto st = handler()->CreateAction(ctx, r, false);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    } else {
      ASSERT_TRUE(st) << c.status << ": " << st.error().message();
    }
    EXPECT_EQ(prs->Mutations("createPullRequest").size() - opened, c.opens ? 1u : 0u) << c.status;
    if (!c.opens) {
      EXPECT_EQ(r, before) << c.status;
    }
    // Closes what the row opened. Left open, the request from the DIVERGED row could be found as
    // an existing one by the next row, which is meant to get as far as the comparison.
    for (const auto& p : prs->PullRequests()) prs->Update(p.id, [](FakePullRequest& x) { x.state = "CLOSED"; });
  }
}

TEST_F(PullRequestTest, ARequestFromAnotherForkIsNeverOurs) {
  gh.CreateRepository("other", "app");
  // Built to match in everything but the head's owner: same base, same branch name, same head
  // commit and no changed files. A lookup by branch name alone would adopt it in CreateAction and
  // could close it in CleanAction.
  std::string foreign = prs->Add(FakePullRequest{.owner = "acme", .repo = "app", .headOwner = "other",
                                                 .headRepo = "app", .baseRefName = "main", .headRefName = working,
                                                 .title = "theirs", .body = "theirs", .changedFiles = 0,
                                                 .headOid = head});
  auto pr = handler();
  auto r = report();
  ASSERT_TRUE(pr->CreateAction(ctx, r, false));
  ASSERT_EQ(prs->Mutations("createPullRequest").size(), 1u);
  for (const auto& u : prs->Mutations("updatePullRequest")) EXPECT_NE(u.input["pullRequestId"], foreign);
  EXPECT_EQ(prs->Find(foreign)->title, "theirs");

  // Our request closes once it carries nothing; the foreign one stays open.
  std::string ours = prs->PullRequests()[1].id;
  // The foreign request was added first, so the action's own is at index 1. Now both are empty,
  // and only the owner of the head tells them apart.
  prs->Update(ours, [](FakePullRequest& x) { x.changedFiles = 0; });
  auto clean = report();
  ASSERT_TRUE(handler()->CleanAction(ctx, clean));
  EXPECT_EQ(prs->Find(ours)->state, "CLOSED");
  EXPECT_EQ(prs->Find(foreign)->state, "OPEN");
}

TEST_F(PullRequestTest, LabelsAreMatchedExactlyAndOnlyAdded) {
  // Differs from the wanted "deps" only in case. The action compares names exactly and so takes
  // "deps" as absent, while the repository refuses a second name that differs only by case.
  std::string upper = prs->AddLabel("acme", "app", "Deps");
  std::string kept = prs->AddLabel("acme", "app", "kept");
  std::string id = openOne();
  prs->Update(id, [&](FakePullRequest& x) { x.labelIDs = {kept}; });

  auto r = report();
  ASSERT_TRUE(handler(Value{{"labels", {"deps"}}})->CreateAction(ctx, r, false));
  std::string logged = take();
  // A refused creation is recorded too, so this counts the attempt, not a new label.
  EXPECT_EQ(prs->Mutations("createLabel").size(), 1u);
  EXPECT_TRUE(contains(logged, "WARNING: Skipping label \"deps\", unable to create it on repository acme/app: creating "
                               "label \"deps\": Name has already been taken"))
      << logged;
  // The label that could not be created is dropped and the update still goes out with the label
  // already there.
  EXPECT_EQ(prs->Mutations("updatePullRequest").back().input["labelIds"], (Value{kept}));

  // With creation turned off "deps" is skipped without a request, so the count below stays at one.
  // "Deps" matches exactly and is added after the label the request already has.
  ASSERT_TRUE(handler(Value{{"labels", {"deps", "Deps"}}, {"forcelabelcreation", false}})->CreateAction(ctx, r, false));
  logged = take();
  EXPECT_EQ(prs->Mutations("createLabel").size(), 1u);
  EXPECT_TRUE(contains(logged, "Label(s) [\"deps\"] do not exist on repository acme/app, skipping them")) << logged;
  EXPECT_EQ(prs->Mutations("updatePullRequest").back().input["labelIds"], (Value{kept, upper}));
}

TEST_F(PullRequestTest, ReviewersAndAssignees) {
  prs->AddUser("alice", "U_alice");
  prs->AddTeam("acme", "platform", "T_platform");
  std::string id = openOne();
  auto r = report();
  // Each reviewer takes a different path: a login, a team, a name with two slashes that fits
  // neither form, an unknown user and an unknown team. The last three are logged and dropped
  // without failing the run.
  ASSERT_TRUE(handler(Value{{"reviewers", {"alice", "acme/platform", "a/b/c", "ghost", "acme/nobody"}},
                            {"assignees", {"alice", "nobody"}}})
                  ->CreateAction(ctx, r, false));
  std::string logged = take();
  auto reviews = prs->Mutations("requestReviews");
  ASSERT_EQ(reviews.size(), 1u);
  // One mutation carries both users and teams. The union flag makes GitHub add them to the
  // reviewers already requested instead of replacing those.
  EXPECT_EQ(reviews[0].input,
            (Value{{"pullRequestId", id}, {"union", true}, {"userIds", {"U_alice"}}, {"teamIds", {"T_platform"}}}));
  EXPECT_TRUE(contains(logged, "WARNING: Invalid reviewer format: a/b/c")) << logged;
  EXPECT_TRUE(contains(logged, "WARNING: Failed to get user id for ghost:")) << logged;
  EXPECT_TRUE(contains(logged, "WARNING: Failed to get team id for acme/nobody:")) << logged;
  // The assignee that does not resolve is left out, and the others are still sent.
  EXPECT_EQ(prs->Mutations("updatePullRequest").back().input["assigneeIds"], (Value{"U_alice"}));

  // Nothing resolves: logged, and the update still goes out.
  ASSERT_TRUE(handler(Value{{"reviewers", {"ghost"}}})->CreateAction(ctx, r, false));
  logged = take();
  EXPECT_TRUE(contains(logged, "no valid reviewers found among [ghost]")) << logged;
  // No review request is sent when the list of resolved reviewers is empty, so the count is still
  // that of the first run.
  EXPECT_EQ(prs->Mutations("requestReviews").size(), 1u);
  EXPECT_EQ(prs->Mutations("updatePullRequest").size(), 2u);
}

TEST_F(PullRequestTest, MergeStrategies) {
  std::string id = openOne("Bump x");
  // With the clock at 10:30 the request is 30 minutes old, the age the client strategy cases below
  // are worked out from.
  prs->Update(id, [](FakePullRequest& x) { x.createdAt = "2026-01-01T10:00:00Z"; });
  auto r = report();

  // Auto-merge has not been allowed on this repository yet, so the run fails instead of leaving
  // the request unmerged without a word.
  auto refused = handler(Value{{"merge", {{"strategy", "auto"}}}})->CreateAction(ctx, r, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "automerge is not allowed on repository");
  EXPECT_TRUE(refused.error().is(ErrAutomergeNotAllowOnRepository));
  EXPECT_TRUE(contains(take(), "Automerge can't be enabled. Make sure to allow it on the repository."));

  prs->SetAutoMergeAllowed("acme", "app", true);
  ASSERT_TRUE(handler(Value{{"mergemethod", "Squash"}, {"usetitleforautomerge", true}, {"merge", {{"strategy", "AUTO"}}}})
                  ->CreateAction(ctx, r, false));
  auto enabled = prs->Mutations("enablePullRequestAutoMerge");
  ASSERT_EQ(enabled.size(), 1u);
  // The method is sent in capitals whatever its case in the spec. The headline is the title
  // followed by the request number, here "Bump x" and 1.
  EXPECT_EQ(enabled[0].input, (Value{{"pullRequestId", id}, {"mergeMethod", "SQUASH"}, {"commitHeadline", "Bump x (#1)"}}));
  ASSERT_TRUE(handler(Value{{"mergemethod", "merge"}, {"usetitleforautomerge", true}, {"merge", {{"strategy", "auto"}}}})
                  ->CreateAction(ctx, r, false));
  // Same flag, but the merge method is "merge", so no headline is sent. Index 1 is this run's
  // mutation, following the squash one.
  EXPECT_EQ(prs->Mutations("enablePullRequestAutoMerge")[1].input, (Value{{"pullRequestId", id}, {"mergeMethod", "MERGE"}}));

  // Thirty minutes old: too young for an hour.
  ASSERT_TRUE(handler(Value{{"merge", {{"strategy", "client"}, {"after", "1h"}}}})->CreateAction(ctx, r, false));
  EXPECT_TRUE(contains(take(), "Pull request is only 30m0s old — waiting for merge.after duration of 1h0m0s"));
  EXPECT_TRUE(prs->Mutations("mergePullRequest").empty());

  // "2d" gets through Validate, which handler() expects to succeed, and is refused only when the
  // age is checked: Go durations have no unit for days.
  auto bad = handler(Value{{"merge", {{"strategy", "client"}, {"after", "2d"}}}})->CreateAction(ctx, r, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid merge.after duration \"2d\": time: unknown unit \"d\" in duration \"2d\"");

  // 1h30m old by the clean pass: merged by the program.
  clock.Advance(std::chrono::hours(1));
  auto clean = report();
  // The clock now reads 11:30, so the age is exactly 90 minutes, equal to the limit, and that
  // already counts as old enough. The request still carries a change, so the clean pass merges it
  // instead of closing it.
  ASSERT_TRUE(handler(Value{{"mergemethod", "rebase"}, {"merge", {{"strategy", "client"}, {"after", "90m"}}}})
                  ->CleanAction(ctx, clean));
  auto merged = prs->Mutations("mergePullRequest");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].input, (Value{{"pullRequestId", id}, {"mergeMethod", "REBASE"}}));
  EXPECT_TRUE(contains(take(), "\nPull Request successfully merged:\n\n\t" + gh.URL() + "/acme/app/pull/1\n\n"));
}

// Calls mergeAfterDuration directly, skipping the lookup that would otherwise fill in the remote
// pull request.
TEST_F(PullRequestTest, WithoutCreationTimeTheClientStrategyMergesAtOnce) {
  std::string id = openOne();
  auto pr = handler(Value{{"merge", {{"strategy", "client"}}}});
  // Only the ID is set. With CreatedAt empty there is no age to compare with the 24h default, and
  // the merge goes ahead.
  pr->setRemotePullRequest(PullRequestApi{.ID = id});
  ASSERT_TRUE(pr->mergeAfterDuration());
  EXPECT_TRUE(contains(take(), "No merge.after duration specified, using default value of 24h"));
  EXPECT_EQ(prs->Find(id)->state, "MERGED");
}

// Goes through the outcomes of a clean pass in turn: no request, one with changes, one whose head
// lags behind the branch, one that vanishes between checks, and one that is truly empty.
TEST_F(PullRequestTest, CleanClosesOnlyAnEmptyRequestThatMatchesTheBranch) {
  auto nothing = report();
  ASSERT_TRUE(handler()->CleanAction(ctx, nothing));
  EXPECT_TRUE(contains(take(), "nothing to clean"));

  // Still carrying a change: stays open, without waiting.
  std::string id = openOne();
  ASSERT_TRUE(handler()->CleanAction(ctx, nothing));
  EXPECT_EQ(prs->Find(id)->state, "OPEN");
  // A changed file settles the question on the first check, so there is nothing to wait for.
  EXPECT_TRUE(clock.Sleeps().empty());

  // A head that never catches up: three checks a second apart, nothing closed.
  prs->Update(id, [](FakePullRequest& x) {
    // Zero changed files is not enough to close: the count may belong to an older commit. The
    // forty letters are a head that differs from the branch's tip, so the action keeps asking.
    x.changedFiles = 0;
    x.headOid = std::string(40, 'a');
  });
  ASSERT_TRUE(handler()->CleanAction(ctx, nothing));
  std::string logged = take();
  EXPECT_EQ(prs->Find(id)->state, "OPEN");
  // Three checks have two pauses between them, and none follows the last.
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  EXPECT_TRUE(contains(logged, "retrying (3/3)")) << logged;
  EXPECT_TRUE(contains(logged, "Skipping pull request cleanup as its state doesn't reflect the working branch \"" +
                                   working + "\" yet:"))
      << logged;

  // Gone between checks: nothing closed.
  clock.OnSleep([&](std::chrono::nanoseconds) { prs->Update(id, [](FakePullRequest& x) { x.state = "CLOSED"; }); });
  // The hook closes the request during the first pause, so the next check finds none. That ends
  // the pass without an error and without a close mutation.
  ASSERT_TRUE(handler()->CleanAction(ctx, nothing));
  // Removed so that in the last part only the action itself can close the request.
  clock.OnSleep(nullptr);
  EXPECT_TRUE(prs->Mutations("closePullRequest").empty());

  // Empty and matching: closed with a comment.
  prs->Update(id, [](FakePullRequest& x) {
    x.state = "OPEN";
    // Without a fixed head the fake reports the branch's own tip, which is the match the action
    // waits for.
    x.headOid.reset();
  });
  auto r = report();
  // A value to be cleared: once the request is closed, the report must no longer link to it.
  r.Link = "before";
  ASSERT_TRUE(handler()->CleanAction(ctx, r));
  EXPECT_EQ(prs->Find(id)->state, "CLOSED");
  EXPECT_EQ(prs->Find(id)->comments, (std::vector<std::string>{"Pull request closed as no changed file detected"}));
  EXPECT_EQ(r.Link, "");
  EXPECT_EQ(r.Description, "Pull request closed as no changed file detected");
}

TEST_F(PullRequestTest, CheckActionExistOnlyReads) {
  auto r = report();
  // Finding no request is not an error; the report just stays without a link.
  ASSERT_TRUE(handler()->CheckActionExist(ctx, r));
  EXPECT_EQ(r.Link, "");
  std::string id = openOne("Old title");
  ASSERT_TRUE(handler()->CheckActionExist(ctx, r));
  EXPECT_EQ(r.Link, gh.URL() + "/acme/app/pull/1");
  // The title found on GitHub replaces the "Bump x" the report came with.
  EXPECT_EQ(r.Title, "Old title");
  EXPECT_EQ(r.Description, "old body");
  EXPECT_TRUE(prs->Mutations().empty());
}

// Four attempts are the first one plus three retries. The operations are called directly, so the
// number of requests each attempt spends can be counted.
TEST_F(PullRequestTest, PersistentRateLimitsGiveFourAttempts) {
  std::string id = openOne();
  struct Case {
    std::string name;
    // Must be exact: with fewer, a late attempt would succeed; with more, the closing query of the
    // row would be refused. Closing spends one request per attempt, the credit check, so 4 x 1 =
    // 4; the lookup spends two, so 4 x 2 = 8.
    int refusals;  // every request of the four attempts
    std::function<Status(PullRequest&)> run;
  };
  std::vector<Case> cases{
      {"close first checks the credit", 4, [](PullRequest& p) { return p.closePullRequest({}, 0); }},
      {"lookup retries on failure", 8,
       [](PullRequest& p) -> Status {
         auto r = p.queryRemotePullRequest({}, 0);
         if (!r) return fail(r.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    auto pr = handler();
    // Set by hand, because no CreateAction or CleanAction runs here to find the repository and the
    // request.
    pr->setRepository(github::Repository{.ID = "R:acme/app", .Name = "app", .Owner = "acme"});
    pr->setRemotePullRequest(PullRequestApi{.ID = id});
    take();
    for (int i = 0; i < c.refusals; ++i) gh.Refuse({});
    auto st = c.run(*pr);
    std::string logged = take();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), "API rate limit exceeded, final attempt failed") << c.name;
    for (int n = 1; n <= 3; ++n)
      EXPECT_TRUE(contains(logged, format("GitHub API rate limit exceeded. Retrying... (%d/3)", n))) << c.name << logged;
    // The fourth attempt is the last, so it returns the error and announces no further retry.
    EXPECT_FALSE(contains(logged, "(4/3)")) << logged;
    // The credit check comes before the mutation, so a refused check means the close is never
    // sent.
    EXPECT_TRUE(prs->Mutations("closePullRequest").empty());
    // Every refusal was used: the next request goes through.
    EXPECT_TRUE(pr->queryRemotePullRequest({}, 0)) << c.name;
  }
}

// acme/app is the fork that holds the working branch and up/app its parent, where the request and
// its labels belong.
TEST_F(PullRequestTest, ParentRepository) {
  gh.CreateRepository("up", "app");
  prs->SetParent("acme", "app", "up", "app");
  prs->SetAutoMergeAllowed("acme", "app", true);
  prs->SetAutoMergeAllowed("up", "app", true);
  auto pr = handler(Value{{"parent", true},
                          {"labels", {"deps"}},
                          {"merge", {{"strategy", "auto"}}},
                          {"draft", true},
                          {"maintainercannotmodify", true}});
  auto r = report();
  ASSERT_TRUE(pr->CreateAction(ctx, r, false)) << take();
  auto created = prs->Mutations("createPullRequest");
  ASSERT_EQ(created.size(), 1u);
  // The request is opened in the parent, and the fork has to be named as the head's repository
  // since the branch exists only there.
  EXPECT_EQ(created[0].input["repositoryId"], "R:up/app");
  EXPECT_EQ(created[0].input["headRepositoryId"], "R:acme/app");
  EXPECT_EQ(created[0].input["draft"], true);
  EXPECT_EQ(created[0].input["maintainerCanModify"], false);
  EXPECT_EQ(prs->Mutations("createLabel")[0].input["repositoryId"], "R:up/app");
  EXPECT_EQ(prs->Labels("up", "app").size(), 1u);
  // The permission is read from the fork; the parent's request gets the setting.
  EXPECT_EQ(prs->Mutations("enablePullRequestAutoMerge").size(), 1u);
  // Both repositories allow auto-merge, so the outcome cannot tell which one was asked; the owner
  // variable of the permission query can.
  for (const auto& req : gh.Requests("/api/graphql"))
    if (contains(req.graphqlQuery, "autoMergeAllowed")) {
      EXPECT_EQ(req.graphqlVariables["owner"], "acme");
    }

  // Found again in the parent on the next run.
  auto next = report("t2");
  ASSERT_TRUE(handler(Value{{"parent", true}})->CreateAction(ctx, next, false));
  EXPECT_EQ(prs->Mutations("createPullRequest").size(), 1u);
}

TEST_F(PullRequestTest, KindRow) {
  auto row = ActionKindRow();
  EXPECT_EQ(row.ScmKind, "github");
  EXPECT_EQ(row.Aliases, (std::vector<std::string>{"github"}));
  auto s = record::decodeAs<Spec>(Value{{"url", gh.URL()}, {"owner", "acme"}, {"repository", "app"},
                                        {"directory", gh.root() + "/clone"}});
  std::shared_ptr<core::pipeline::scm::ScmHandler> g = *Github::New(*s, "deps");
  // The keys are written in mixed and upper case to show that decoding a spec ignores case.
  auto built = row.New(Value{{"MergeMethod", "squash"}, {"LABELS", {"a"}}}, g);
  ASSERT_TRUE(built) << built.error().message();
  // The row returns the general action handler, so a cast is needed to reach the decoded spec.
  EXPECT_EQ(std::dynamic_pointer_cast<PullRequest>(*built)->spec().Labels, (std::vector<std::string>{"a"}));
  // The row validates the spec while building, so a bad merge method is refused before any action
  // exists.
  auto refused = row.New(Value{{"mergemethod", "fast-forward"}}, g);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrBadMergeMethod));
  // Any other kind of SCM handler is refused with an error, because the action works through the
  // github handler's client.
  auto other = row.New(Value::object(), std::make_shared<core::pipeline::scm::FakeHandler>());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "scm is not of kind 'github'");
}

}  // namespace
}  // namespace korvatine::plugins::scms::github
