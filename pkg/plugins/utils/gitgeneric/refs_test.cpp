/*
 * Checks how branches, tags, commit searches and revision reads behave against real git
 * repositories created on disk for each test. The fixture creates a repository and makes commits
 * with fixed dates, so expected orders and timestamps are exact instead of depending on the clock.
 * Most tests build a small history, call one query and compare names, times or full error texts,
 * while one test exercises the queue insertion behind the time-ordered walk directly, without a
 * repository.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"

namespace korvatine::plugins::utils::gitgeneric {
namespace {

// Commit times in the tests are offsets from this instant (git refuses
// small timestamps).
constexpr std::int64_t kBase = 1600000000;

class RefsTest : public RealGitTest {
 protected:
  // A working repository with commits at chosen committer times.
  std::string repo() {
    // The path is fixed, so a test gets one such repository; further ones in the same test need
    // their own directory name.
    std::string dir = servers_->root() + "/work";
    std::filesystem::create_directories(dir);
    in(dir, {"init", "-q", "-b", "main"});
    return dir;
  }
  // Commits `file` with author and committer time `when` (seconds, +0200),
  // or runs `extra` instead of the commit when given.
  void dated(const std::string& dir, const std::string& file, long when, std::vector<std::string> extra = {}) {
    // The environment is copied, so the dates set below apply to this single git run and not to
    // later commands.
    auto e = servers_->env();
    e["GIT_COMMITTER_DATE"] = e["GIT_AUTHOR_DATE"] = std::to_string(kBase + when) + " +0200";
    std::vector<std::string> argv{"git", "-C", dir, "-c", "user.name=T", "-c", "user.email=t@e"};
    if (extra.empty()) {
      // The offset itself becomes the file's content: dated(dir, "Chart.yaml", 1000) leaves "1000"
      // in the file, which the revision test later reads back.
      std::ofstream(dir + "/" + file) << when;
      in(dir, {"add", file});
      extra = {"commit", "-q", "-m", file};
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    testservers::RunResult r = testservers::RunProgram(argv, e, "");
    // A fatal assertion in a helper returns from the helper only, so after a failure here the
    // calling test still runs on.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  GoGit g;
};

// The name zz-old sorts after main but its tip is older (1000 against 2000), so the expected order
// can only come from commit times.
TEST_F(RefsTest, BranchesAreListedOldestTipFirst) {
  std::string dir = repo();
  dated(dir, "a", 1000);
  in(dir, {"branch", "zz-old"});
  dated(dir, "b", 2000);
  auto refs = g.BranchRefs(dir);
  ASSERT_TRUE(refs) << refs.error().message();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].Name, "zz-old");
  EXPECT_EQ((*refs)[0].When.Unix(), kBase + 1000);
  EXPECT_EQ((*refs)[1].Name, "main");
  // The commit's own +0200 offset must survive: 1600002000 is 13:00:00 UTC, shown here as
  // 15:00:00.
  EXPECT_EQ((*refs)[1].When.String(), "2020-09-13 15:00:00 +0200 +0200");
  auto names = g.Branches(dir);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"zz-old", "main"}));

  // A freshly initialised repository has a current branch name but no commit, hence no branch ref
  // to list.
  std::string empty = servers_->root() + "/empty";
  std::filesystem::create_directories(empty);
  in(empty, {"init", "-q"});
  EXPECT_EQ(g.BranchRefs(empty).error().message(), "no branch found");
}

// Four tags are created and three are expected, because the one pointing at a tree has no commit
// time to sort by.
TEST_F(RefsTest, TagsCarryTheCommitTimeAndATreeTagIsLeftOut) {
  std::string dir = repo();
  dated(dir, "a", 1000);
  std::string first = in(dir, {"rev-parse", "HEAD"});
  in(dir, {"tag", "light"});
  in(dir, {"tag", "-a", "-m", "m", "annotated"});
  in(dir, {"tag", "tree", in(dir, {"rev-parse", "HEAD^{tree}"})});
  dated(dir, "b", 500);  // committed "earlier" than its parent
  in(dir, {"tag", "v0"});
  auto tags = g.TagRefs(dir);
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->size(), 3u);
  // v0 was created last but its commit is dated 500, before the 1000 of the other two, so it
  // leads.
  EXPECT_EQ((*tags)[0].Name, "v0");
  // Both tags share one commit time, so their relative order is left unchecked. The annotated one
  // must report the commit's hash, not that of its tag object.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ((*tags)[i].Hash, first);
    EXPECT_EQ((*tags)[i].When.Unix(), kBase + 1000);
  }
  auto hashes = g.TagHashes(dir);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->size(), 3u);

  std::string none = servers_->root() + "/none";
  std::filesystem::create_directories(none);
  in(none, {"init", "-q"});
  auto e = g.Tags(none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "listing git tags in directory \"" + none + "\": no tag found");
}

// The merge joins side (3000) and main (2000) above root (1000), so a walk that simply followed
// first parents would give a different sequence.
TEST_F(RefsTest, SearchWalksByCommitterTimeAcrossAMerge) {
  std::string dir = repo();
  dated(dir, "root", 1000);
  in(dir, {"checkout", "-q", "-b", "side"});
  dated(dir, "side", 3000);
  in(dir, {"checkout", "-q", "main"});
  dated(dir, "main", 2000);
  dated(dir, "", 4000, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
  std::vector<std::int64_t> visited;
  // Recording each time before deciding exposes the visiting order as well as the result; only
  // root, at 1000, is below 1500.
  auto found = g.SearchCommit(dir, "main", [&](const timefmt::Time& t) {
    visited.push_back(t.Unix() - kBase);
    return t.Unix() - kBase < 1500;
  });
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->When.Unix(), kBase + 1000);
  EXPECT_EQ(visited, (std::vector<std::int64_t>{4000, 3000, 2000, 1000}));

  // A predicate that rejects everything forces the walk to the root. The history is complete, so
  // the error must not also count as truncated.
  auto none = g.SearchCommit(dir, "main", [](const timefmt::Time&) { return false; });
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoCommitFound));
  EXPECT_FALSE(none.error().is(ErrTruncatedHistory));
  EXPECT_EQ(none.error().message(), "no commit found in the history of \"main\"");
  // This predicate would accept any commit, so the failure can only come from resolving the
  // branch.
  EXPECT_EQ(g.SearchCommit(dir, "nowhere", [](const timefmt::Time&) { return true; }).error().message(),
            "branch \"nowhere\" not found");
}

TEST_F(RefsTest, SearchReadsACommitWhoseMessageHoldsANul) {
  std::string dir = repo();
  dated(dir, "root", 1000);
  const std::string parent = in(dir, {"rev-parse", "HEAD"});
  // After the NUL, text shaped like another commit of the listing.
  const std::string raw = "tree " + in(dir, {"rev-parse", "HEAD^{tree}"}) + "\nparent " + parent +
                          "\nauthor T <t@e> " + std::to_string(kBase + 2000) + " +0200\ncommitter T <t@e> " +
                          std::to_string(kBase + 2000) + " +0200\n\nodd" + std::string(1, '\0') + parent +
                          "\ncommitter T <t@e> " + std::to_string(kBase + 9000) + " +0200\n";
  // Binary mode and a string with an explicit length keep the NUL and the text after it intact on
  // the way to git.
  const std::string file = servers_->root() + "/odd-commit";
  std::ofstream(file, std::ios::binary) << raw;
  // The object is written from raw bytes because an ordinary commit command would not produce this
  // message; the branch is then moved onto it.
  in(dir, {"update-ref", "refs/heads/main", in(dir, {"hash-object", "-t", "commit", "-w", "--literally", file})});
  std::vector<std::int64_t> visited;
  auto found = g.SearchCommit(dir, "main", [&](const timefmt::Time& t) {
    visited.push_back(t.Unix() - kBase);
    return t.Unix() - kBase < 1500;
  });
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Hash, parent);
  // An entry of 9000 here would mean that the text behind the NUL had been parsed as a commit of
  // its own.
  EXPECT_EQ(visited, (std::vector<std::int64_t>{2000, 1000}));
}

TEST_F(RefsTest, SearchInAShallowCloneReportsTheTruncatedHistory) {
  servers_->createRepo("srv.git");
  servers_->commit("srv.git", {{"a", "1"}});
  std::string clone = servers_->root() + "/shallow";
  // A file URL is needed for the depth to count, since git ignores it when cloning from a plain
  // local path.
  servers_->git({"clone", "-q", "--depth", "1", servers_->fileURL("srv.git"), clone});
  auto none = g.SearchCommit(clone, "", [](const timefmt::Time&) { return false; });
  ASSERT_FALSE(none);
  // The error matches both kinds, so callers that test only for a missing commit keep working
  // while others can detect the shallow history.
  EXPECT_TRUE(none.error().is(ErrNoCommitFound));
  EXPECT_TRUE(none.error().is(ErrTruncatedHistory));
  EXPECT_EQ(none.error().message(), "no commit found in the truncated history of \"\"");
}

TEST(InsertByCommitterTime, EqualTimesGoAfterQueuedOnes) {
  auto at = [](std::string h, std::int64_t t) { return detail::RawCommit{h, timefmt::Time::Unix(t), {}}; };
  // The queue must already be newest first, as insertion only finds a place in it. Here d (20)
  // lands behind b (20), e (40) goes to the front and f (5) to the end.
  std::vector<detail::RawCommit> q{at("a", 30), at("b", 20), at("c", 10)};
  detail::insertByCommitterTime(q, at("d", 20));
  detail::insertByCommitterTime(q, at("e", 40));
  detail::insertByCommitterTime(q, at("f", 5));
  std::string order;
  for (const auto& c : q) order += c.hash;
  EXPECT_EQ(order, "eabdcf");
}

TEST_F(RefsTest, ReadFileFromRevisionReadsTheCommittedBlob) {
  std::string dir = repo();
  dated(dir, "Chart.yaml", 1000);
  in(dir, {"checkout", "-q", "-b", "other"});
  // The edit stays uncommitted and on another branch, so reading the working tree would return
  // "changed" instead of the committed "1000".
  std::ofstream(dir + "/Chart.yaml") << "changed";
  auto content = ReadFileFromRevision(dir, "main", "Chart.yaml");
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, "1000");
  auto missing = ReadFileFromRevision(dir, "main", "nope.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "resolve \"nope.yaml\": get file \"nope.yaml\": file not found");
  EXPECT_EQ(ReadFileFromRevision(dir, "v404", "Chart.yaml").error().message(), "revision not found: v404");
}

}  // namespace
}  // namespace korvatine::plugins::utils::gitgeneric
