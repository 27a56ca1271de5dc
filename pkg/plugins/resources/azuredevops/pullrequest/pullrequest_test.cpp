#include "pkg/plugins/resources/azuredevops/pullrequest/pullrequest.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::resources::azuredevops::pullrequest {
namespace {

struct FakeGit : gitClient {
  std::vector<Iteration> iterations;
  std::vector<Ref> refs;
  bool changed = false;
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
  git.iterations = {{1, "a"}, {std::nullopt, "x"}, {3, "c"}, {2, "b"}, {3, "d"}};
  auto latest = getLatestPullRequestIteration(ctx, git, "p", "id", 1);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->SourceCommitID, "c");
  EXPECT_TRUE(*isPullRequestEmpty(ctx, git, "p", "id", 1));
  git.changed = true;
  EXPECT_FALSE(*isPullRequestEmpty(ctx, git, "p", "id", 1));
}

TEST(AzureDevOpsPullRequestHelpers, BranchRefNeedsTheExactName) {
  FakeGit git;
  http::Context ctx;
  git.refs = {{"refs/heads/main-old", "1"}, {"refs/heads/main", "2"}};
  auto r = getBranchRef(ctx, git, "p", "id", "main");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->ObjectID, "2");
  EXPECT_FALSE(*branchExists(ctx, git, "p", "id", "mai"));
  EXPECT_EQ(repositoryID(client::Repository{}).error().message(), "azure devops repository not found");
}

TEST(AzureDevOpsPullRequestHelpers, HeadMatchRetriesThreeTimesWithTwoPauses) {
  auto h = AzureDevOps::New(Value{{"organization", "org"}, {"url", "http://127.0.0.1:1"}, {"project", "p"},
                                  {"repository", "r"}, {"sourcebranch", "work"}},
                            nullptr);
  ASSERT_TRUE(h) << h.error().message();
  std::vector<std::chrono::nanoseconds> slept;
  auto saved = cleanupHeadMatchSleep;
  cleanupHeadMatchSleep = [&](std::chrono::nanoseconds d) { slept.push_back(d); };
  FakeGit git;
  http::Context ctx;
  git.iterations = {{1, "new"}};
  git.refs = {{"refs/heads/work", "old"}};
  auto m = (*h)->retryUntilPullRequestHeadMatchesRemoteBranchHead(ctx, git, "id", 1, 3);
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  EXPECT_EQ(git.refCalls, 3);
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  git.refs = {{"refs/heads/work", "new"}};
  slept.clear();
  EXPECT_TRUE(*(*h)->retryUntilPullRequestHeadMatchesRemoteBranchHead(ctx, git, "id", 1, 3));
  EXPECT_TRUE(slept.empty());
  cleanupHeadMatchSleep = saved;
}

}  // namespace
}  // namespace korvatine::plugins::resources::azuredevops::pullrequest
