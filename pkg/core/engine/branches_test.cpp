#include "pkg/core/engine/branches.hpp"

#include <gtest/gtest.h>

#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {
namespace {

using testing::RemoteHandler;
const std::string kURL = "https://user:token@example.com/o/r.git";

TEST(PushSCMBranch, InconclusiveAndUpToDateBranchesAreNotPushed) {
  testing::Console console;
  RemoteHandler h;
  auto r = pushSCMBranch(h, kURL, "work", true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->pushed);
  EXPECT_TRUE(h.calls.empty());
  EXPECT_TRUE(console.has(
      R"(Not publishing branch "work" to "https://****:****@example.com/o/r.git" as at least one of its target(s) didn't run during this execution)"));

  r = pushSCMBranch(h, kURL, "work", false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->pushed);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"IsRemoteBranchUpToDate"}));
  EXPECT_TRUE(console.has(R"(No changes to push to "https://****:****@example.com/o/r.git" on branch "work")"));
}

TEST(PushSCMBranch, BehindBranchIsCheckedOutAndPushed) {
  testing::Console console;
  RemoteHandler h;
  h.upToDate = false;
  h.pushForced = true;
  auto r = pushSCMBranch(h, kURL, "work", false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->pushed);
  EXPECT_TRUE(r->reset);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"IsRemoteBranchUpToDate", "Checkout", "Push"}));
  EXPECT_TRUE(console.has(
      "\n⚠ According to the git history, some commits must be pushed to \"https://****:****@example.com/o/r.git\" \"work\""));
  EXPECT_TRUE(console.has(R"(Pushed changes to "https://****:****@example.com/o/r.git" on branch "work": true)"));
}

TEST(PushSCMBranch, FailuresNameTheStep) {
  struct Case {
    std::function<void(RemoteHandler&)> set;
    std::string want;
  };
  std::vector<Case> cases{
      {[](RemoteHandler& h) { h.upToDateError = Error("boom"); },
       R"(checking remote branch status for "https://****:****@example.com/o/r.git" on branch "work": boom)"},
      {[](RemoteHandler& h) {
         h.upToDate = false;
         h.checkoutError = Error("dirty");
       },
       "checking out git repository: dirty"},
      {[](RemoteHandler& h) {
         h.upToDate = false;
         h.pushError = Error("rejected by https://a:b@example.com");
       },
       R"(pushing commits to "https://****:****@example.com/o/r.git" on branch "work": rejected by https://****:****@example.com)"},
  };
  for (const auto& c : cases) {
    RemoteHandler h;
    c.set(h);
    auto r = pushSCMBranch(h, kURL, "work", false);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(PruneSCMBranch, OnlyConcludedBranchesDifferentFromTheTargetAreCleaned) {
  testing::Console console;
  RemoteHandler h;
  h.branches = {"main", "work", "main"};
  ASSERT_TRUE(pruneSCMBranch(h, kURL, "work", true));
  EXPECT_TRUE(h.calls.empty());
  EXPECT_TRUE(console.has(R"(Not cleaning working branch "work" on "https://****:****@example.com/o/r.git")"));

  RemoteHandler same;
  same.branches = {"main", "main", "main"};
  ASSERT_TRUE(pruneSCMBranch(same, kURL, "main", false));
  EXPECT_TRUE(same.calls.empty());
  EXPECT_TRUE(console.has(R"(Skipping cleaning working branch "main" on "https://****:****@example.com/o/r.git" (same as target branch))"));

  ASSERT_TRUE(pruneSCMBranch(h, kURL, "work", false));
  EXPECT_EQ(h.calls, (std::vector<std::string>{"CleanWorkingBranch"}));
  EXPECT_TRUE(console.has(R"(cleaning working branch "work" for "https://****:****@example.com/o/r.git")"));

  h.cleanError = Error("denied");
  auto st = pruneSCMBranch(h, kURL, "work", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            R"(cleaning working branch on "https://****:****@example.com/o/r.git" for branch "work": denied)");
}

}  // namespace
}  // namespace korvatine::core::engine
