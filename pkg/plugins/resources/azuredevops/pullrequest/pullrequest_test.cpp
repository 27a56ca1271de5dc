/*
 * Tests the pull request helpers at two levels. Branch names, iteration choice, ref lookup and the
 * head retry loop run over a fake git client that answers from plain fields, so a test sets those
 * fields, calls a helper and checks the result. The listing calls instead go through the REST
 * client to a local HTTP server that hands out pages and records the token of each request. The
 * retry test also swaps the global sleep hook, which it puts back at its end.
 */
#include "pkg/plugins/resources/azuredevops/pullrequest/pullrequest.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/format/format.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::plugins::resources::azuredevops::pullrequest {
namespace {

// Answers from its fields and ignores the arguments. A helper under test therefore gets the whole
// list whatever filter it passed, and has to pick the right entry itself.
struct FakeGit : gitClient {
  std::vector<Iteration> iterations;
  std::vector<Ref> refs;
  bool changed = false;
  // Counts ref lookups, which is how the retry test knows the number of tries.
  int refCalls = 0;
  Result<bool> GetPullRequestIterationChanges(const http::Context&, const std::string&, const std::string&, int,
                                              int) override {
    return changed;
  }
  Result<std::vector<Iteration>> GetPullRequestIterations(const http::Context&, const std::string&,
                                                          const std::string&, int) override {
    return iterations;
  }
  Result<std::vector<PullRequest>> GetPullRequests(const http::Context&, const std::string&, const std::string&,
                                                   const std::string&, const std::string&) override {
    return std::vector<PullRequest>{};
  }
  Result<std::vector<Ref>> GetRefs(const http::Context&, const std::string&, const std::string&,
                                   const std::string&) override {
    ++refCalls;
    return refs;
  }
  Result<PullRequest> UpdatePullRequest(const http::Context&, const std::string&, const std::string&, int,
                                        const Value&) override {
    return PullRequest{};
  }
};

// A name that already starts with "refs/" is kept, tags included; anything else gets "refs/heads/"
// in front, even when it holds a slash of its own. The empty name gives the bare prefix.
TEST(AzureDevOpsPullRequestHelpers, RefName) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{{"main", "refs/heads/main"},
                                                                          {"refs/heads/main", "refs/heads/main"},
                                                                          {"refs/tags/release", "refs/tags/release"},
                                                                          {"feature/x", "refs/heads/feature/x"},
                                                                          {"", "refs/heads/"}})
    EXPECT_EQ(refName(in), want) << in;
}

TEST(AzureDevOpsPullRequestHelpers, LatestIterationAndEmptiness) {
  FakeGit git;
  http::Context ctx;
  auto none = isPullRequestEmpty(ctx, git, "p", "id", 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // no iteration: never emptied
  // The order and the ids matter here: the entry without an id is passed over, 3 beats the later
  // 2, and of the two entries with id 3 the first one stays, so the commit is "c" and not "d".
  git.iterations = {{1, "a"}, {std::nullopt, "x"}, {3, "c"}, {2, "b"}, {3, "d"}};
  auto latest = getLatestPullRequestIteration(ctx, git, "p", "id", 1);
  // Two checks in one: the call succeeded, and it found an iteration at all.
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->SourceCommitID, "c");
  // With an iteration present the answer follows the change query: no changes means empty, and a
  // change turns it to false below.
  EXPECT_TRUE(*isPullRequestEmpty(ctx, git, "p", "id", 1));
  git.changed = true;
  EXPECT_FALSE(*isPullRequestEmpty(ctx, git, "p", "id", 1));
}

TEST(AzureDevOpsPullRequestHelpers, BranchRefNeedsTheExactName) {
  FakeGit git;
  http::Context ctx;
  // The longer name comes first on purpose: a lookup by prefix, or one that took the first ref,
  // would return object "1".
  git.refs = {{"refs/heads/main-old", "1"}, {"refs/heads/main", "2"}};
  auto r = getBranchRef(ctx, git, "p", "id", "main");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->ObjectID, "2");
  // "mai" is a prefix of both refs but the full name of neither, so the branch does not exist.
  EXPECT_FALSE(*branchExists(ctx, git, "p", "id", "mai"));
  EXPECT_EQ(repositoryID(scms::azuredevops::client::Repository{}).error().message(), "azure devops repository not found");
}

// The last argument of the retry call is the number of tries. A pause comes only between tries, so
// three tries make two pauses and none follows the last failure.
TEST(AzureDevOpsPullRequestHelpers, HeadMatchRetriesThreeTimesWithTwoPauses) {
  auto h = AzureDevOps::New(Value{{"organization", "org"}, {"url", "http://127.0.0.1:1"}, {"project", "p"},
                                  {"repository", "r"}, {"sourcebranch", "work"}},
                            nullptr);
  ASSERT_TRUE(h) << h.error().message();
  std::vector<std::chrono::nanoseconds> slept;
  auto saved = cleanupHeadMatchSleep;
  // Records the pauses instead of waiting, which keeps the test fast and lets it check their
  // lengths.
  cleanupHeadMatchSleep = [&](std::chrono::nanoseconds d) { slept.push_back(d); };
  FakeGit git;
  http::Context ctx;
  // The pull request head is "new" while the branch head is "old", so the tries cannot succeed
  // until the refs change.
  git.iterations = {{1, "new"}};
  git.refs = {{"refs/heads/work", "old"}};
  auto m = (*h)->retryUntilPullRequestHeadMatchesRemoteBranchHead(ctx, git, "id", 1, 3);
  // Running out of tries is a successful call with the answer false, not an error.
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  EXPECT_EQ(git.refCalls, 3);
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  // Now both heads agree on the first try, so no pause may be recorded.
  git.refs = {{"refs/heads/work", "new"}};
  slept.clear();
  EXPECT_TRUE(*(*h)->retryUntilPullRequestHeadMatchesRemoteBranchHead(ctx, git, "id", 1, 3));
  EXPECT_TRUE(slept.empty());
  // The hook is global, so later tests would otherwise call a lambda whose captured vector is
  // gone.
  cleanupHeadMatchSleep = saved;
}

// A listing answered in pages: each answer names the next page's token,
// or none on the last one; `endless` names one more page every time.
class PagedListing : public ::testing::Test {
 protected:
  // Both routes share one handler and differ only in the item template, so pull requests and refs
  // are paged alike.
  void SetUp() override {
    auto answer = [this](const char* item, const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads, not on the test's.
      std::lock_guard<std::mutex> lock(mu);
      std::string token = req.has_param("continuationToken") ? req.get_param_value("continuationToken") : "";
      seen.push_back(token);
      // A request without a token is page 1. Pages 1 and 2 name a successor and page 3 does not,
      // which gives three pages unless endless is set.
      int page = token.empty() ? 1 : std::stoi(token);
      if (endless || page < 3) res.set_header("x-ms-continuationtoken", std::to_string(page + 1));
      // The inner call puts the page number into the item, the outer one wraps it: page 2 of the
      // refs holds the single name "refs/heads/b2".
      res.set_content(format(R"({"count":1,"value":[%s]})", format(item, page)), "application/json");
    };
    server.server().Get(".*/pullrequests", [answer](const httplib::Request& req, httplib::Response& res) {
      answer(R"({"pullRequestId":%d,"sourceRefName":"refs/heads/work","targetRefName":"refs/heads/main"})", req, res);
    });
    server.server().Get(".*/refs", [answer](const httplib::Request& req, httplib::Response& res) {
      answer(R"({"name":"refs/heads/b%d","objectId":"x"})", req, res);
    });
    server.Start();
    auto c = scms::azuredevops::client::New(scms::azuredevops::client::Spec{"org", server.URL("/"), "proj", "repo", "", "pat"});
    ASSERT_TRUE(c);
    git = std::make_unique<restGitClient>(c->connection);
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
  bool endless = false;
  std::unique_ptr<restGitClient> git;
};

TEST_F(PagedListing, PullRequestsAndRefsFollowTheContinuationToken) {
  auto prs = git->GetPullRequests({}, "proj", "repo", "refs/heads/work", "refs/heads/main");
  ASSERT_TRUE(prs) << prs.error().message();
  ASSERT_EQ(prs->size(), 3u);
  EXPECT_EQ((*prs)[2].PullRequestID, 3);
  // The first request carries no token and each later one the token of the answer before it; the
  // third id above shows that page order is kept.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "2", "3"}));
  seen.clear();
  auto refs = git->GetRefs({}, "proj", "repo", "b");
  ASSERT_TRUE(refs) << refs.error().message();
  ASSERT_EQ(refs->size(), 3u);
  EXPECT_EQ((*refs)[2].Name, "refs/heads/b3");
}

TEST_F(PagedListing, AListingWithoutEndFails) {
  endless = true;
  auto prs = git->GetPullRequests({}, "proj", "repo", "refs/heads/work", "refs/heads/main");
  ASSERT_FALSE(prs);
  EXPECT_EQ(prs.error().message(), "listing Azure DevOps pull requests: more than 100 pages");
  // The limit counts requests: 100 pages are fetched, then the call fails rather than return a
  // partial list. This is checked before the refs call, which adds to the same record.
  EXPECT_EQ(seen.size(), 100u);
  auto refs = git->GetRefs({}, "proj", "repo", "b");
  ASSERT_FALSE(refs);
  EXPECT_EQ(refs.error().message(), "listing Azure DevOps refs: more than 100 pages");
}

}  // namespace
}  // namespace korvatine::plugins::resources::azuredevops::pullrequest
