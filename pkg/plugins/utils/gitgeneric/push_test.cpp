// Pushes, deletions and remote questions against real git servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/hash/hash.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::utils::gitgeneric {
namespace {

namespace fs = std::filesystem;
using testservers::GitServers;

// Runs the push, deletion and remote query methods of GoGit against a real repository served by
// the fixture. SetUp creates srv.git and clones its main branch into dir_; the tests change that
// clone or the server's copy and compare the hashes on both sides. Each test walks one clone
// through a series of states, so its steps depend on their order. The HTTPS test makes a clone of
// its own because it needs a server that asks for credentials.
class PushTest : public RealGitTest {
 protected:
  // The base SetUp has to run first, as it creates servers_.
  void SetUp() override {
    RealGitTest::SetUp();
    servers_->createRepo("srv.git");
    dir_ = servers_->root() + "/clone";
    ASSERT_TRUE(g_.Clone("", "", servers_->fileURL("srv.git"), dir_, std::nullopt, std::nullopt, "main", false));
  }
  using RealGitTest::in;
  // The using declaration above is needed: this overload would otherwise hide the two-argument one
  // it calls.
  std::string in(const std::vector<std::string>& args) { return in(dir_, args); }
  // The file name also serves as content and message, so different names give different commits
  // even from the same parent. A failed assertion leaves only this helper, and the calling test
  // goes on.
  void localCommit(const std::string& file) {
    std::ofstream(dir_ + "/" + file) << file << "\n";
    ASSERT_TRUE(g_.Add({file}, dir_));
    ASSERT_TRUE(g_.Commit("korvatine-bot", "bot@example.test", "add " + file, dir_, "", ""));
  }

  std::string dir_;
  GoGit g_;
};

TEST_F(PushTest, PushCreatesForcesUnderLeaseAndRefusesWithoutForce) {
  ASSERT_TRUE(g_.Checkout("", "", "main", "wb", dir_, false, std::nullopt));
  localCommit("one.txt");
  auto first = g_.Push("", "", dir_, false);
  ASSERT_TRUE(first) << first.error().message();
  // false means that no forced push was needed, not that the push failed.
  EXPECT_FALSE(*first);
  EXPECT_EQ(servers_->revParse("srv.git", "wb"), in({"rev-parse", "HEAD"}));
  auto again = g_.Push("", "", dir_, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // Rewritten locally: refused without force, forced with it.
  in({"reset", "-q", "--hard", "main"});
  // This commit is a sibling of the one that added one.txt, so the server's wb is not its ancestor
  // and a plain push is refused.
  localCommit("two.txt");
  auto refused = g_.Push("", "", dir_, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "force push needed, use scm parameter \"force\" to true");
  // The lease holds, since the earlier push left the tracking reference at the commit the server
  // still has.
  auto forced = g_.Push("", "", dir_, true);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_TRUE(*forced);
  EXPECT_EQ(servers_->revParse("srv.git", "wb"), in({"rev-parse", "HEAD"}));

  // A remote commit this clone never fetched is never overwritten.
  std::string theirs = servers_->commit("srv.git", {{"theirs.txt", "t"}}, "wb");
  in({"reset", "-q", "--hard", "main"});
  localCommit("three.txt");
  // The lease expects the commit with two.txt while the server's wb has moved on to theirs, so
  // even the forced push is refused.
  auto lost = g_.Push("", "", dir_, true);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(contains(lost.error().message(), "push to remote origin: non-fast-forward update")) << lost.error().message();
  EXPECT_EQ(servers_->revParse("srv.git", "wb"), theirs);

  in({"checkout", "-q", "--detach"});
  // Force makes no difference here, because HEAD is checked before anything is pushed.
  auto detached = g_.Push("", "", dir_, true);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(), "not pushing from a branch");
}

TEST_F(PushTest, PushBranchPushTagAndDeleteBranch) {
  ASSERT_TRUE(g_.NewBranch("side", dir_));
  ASSERT_TRUE(g_.PushBranch("side", "", "", dir_, false));
  EXPECT_EQ(servers_->revParse("srv.git", "side"), in({"rev-parse", "HEAD"}));
  // Empties the captured log so that the message sought below can only come from the second push.
  take();
  ASSERT_TRUE(g_.PushBranch("side", "", "", dir_, false));
  EXPECT_TRUE(contains(take(), "origin remote was up to date, no push done"));

  ASSERT_TRUE(g_.NewTag("v1", "one", dir_));
  ASSERT_TRUE(g_.PushTag("v1", "", "", dir_, false));
  EXPECT_FALSE(servers_->revParse("srv.git", "v1").empty());
  take();
  ASSERT_TRUE(g_.PushTag("v1", "", "", dir_, false));
  EXPECT_TRUE(contains(take(), "\"origin\" remote was up to date, no push done"));

  // Only local: removed here, nothing pushed.
  ASSERT_TRUE(g_.NewBranch("local-only", dir_));
  // The server does not list this branch, so DeleteBranch returns before it pushes a deletion.
  ASSERT_TRUE(g_.DeleteBranch("local-only", dir_, "", ""));
  EXPECT_TRUE(in({"branch", "--list", "local-only"}).empty());
  ASSERT_TRUE(g_.DeleteBranch("side", dir_, "", ""));
  EXPECT_TRUE(servers_->revParse("srv.git", "side").empty());
  EXPECT_TRUE(in({"branch", "--list", "side"}).empty());
}

TEST_F(PushTest, LocalBranchSyncedWithRemote) {
  // An error is recorded as a test failure and also returned as false, so r is not dereferenced
  // without a value.
  auto synced = [&](const std::string& base, const std::string& working) {
    auto r = g_.IsLocalBranchSyncedWithRemote(base, working, "", "", dir_);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r && *r;
  };
  // Nothing can be published from a branch that does not exist, hence true for both missing names.
  EXPECT_TRUE(synced("nope", "main")) << "missing base";
  EXPECT_TRUE(synced("main", "nope")) << "missing working branch";
  ASSERT_TRUE(g_.NewBranch("wb", dir_));
  EXPECT_TRUE(synced("main", "wb")) << "not on the remote but at the base's commit";
  ASSERT_TRUE(g_.Checkout("", "", "main", "wb", dir_, false, std::nullopt));
  localCommit("w.txt");
  EXPECT_FALSE(synced("main", "wb")) << "not on the remote, own commits";
  ASSERT_TRUE(g_.Push("", "", dir_, false));
  EXPECT_TRUE(synced("main", "wb")) << "the remote holds the local commit";
  // Made on the server only and not fetched; the check still sees it because it lists the remote
  // itself.
  servers_->commit("srv.git", {{"x.txt", "x"}}, "wb");
  EXPECT_FALSE(synced("main", "wb")) << "the remote holds another commit";

  auto exists = g_.IsRemoteBranchExist("wb", "", "", dir_);
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  auto missing = g_.IsRemoteBranchExist("nope", "", "", dir_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A name equals itself before any lookup, so a branch that does not exist is similar to itself
  // but not to main.
  auto same = g_.IsSimilarBranch("ghost", "ghost", dir_);
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  auto ghost = g_.IsSimilarBranch("ghost", "main", dir_);
  ASSERT_TRUE(ghost);
  EXPECT_FALSE(*ghost);

  // Without origin both questions answer false and not with an error, although wb still exists
  // locally.
  in({"remote", "remove", "origin"});
  EXPECT_FALSE(synced("main", "wb")) << "no origin";
  auto noOrigin = g_.IsRemoteBranchExist("wb", "", "", dir_);
  ASSERT_TRUE(noOrigin);
  EXPECT_FALSE(*noOrigin);
}

TEST_F(PushTest, PushOverHTTPSAuthenticatesWithTheSCMCredentials) {
  servers_->startHTTP("alice", "t0ken");
  // Built after startHTTP, whereas the fixture's own environment was built in SetUp, before that
  // call.
  GitServers::ProcessEnvironment https(*servers_);
  std::string dir = servers_->root() + "/https";
  ASSERT_TRUE(g_.Clone("alice", "t0ken", servers_->httpsURL("srv.git"), dir, std::nullopt, std::nullopt, "main", true));
  ASSERT_TRUE(g_.Checkout("alice", "t0ken", "main", "wb", dir, false, std::nullopt));
  std::ofstream(dir + "/h.txt") << "h\n";
  ASSERT_TRUE(g_.Add({"h.txt"}, dir));
  ASSERT_TRUE(g_.Commit("korvatine-bot", "bot@example.test", "over https", dir, "", ""));
  auto pushed = g_.Push("alice", "t0ken", dir, false);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_FALSE(servers_->revParse("srv.git", "wb").empty());
  std::string log = servers_->accessLog();
  // The log entry shows that the receiving side of the push was reached with exactly this user and
  // password.
  EXPECT_TRUE(contains(log, "git-receive-pack HTTP/1.1\" 200 \"Basic " + hash::Base64Encode("alice:t0ken") + "\""))
      << log;
  auto denied = g_.Push("alice", "wr0ng", dir, false);
  ASSERT_FALSE(denied);
  EXPECT_FALSE(contains(denied.error().message(), "wr0ng"));
  // A refused listing must be an error: a plain false would claim that the branch does not exist.
  auto sent = g_.IsRemoteBranchExist("wb", "", "", dir);
  EXPECT_FALSE(sent) << "without credentials the server refuses the listing";
  // Nothing was taken from the log earlier in this test, so this covers the clone, the checkout
  // and the pushes as well.
  EXPECT_FALSE(contains(take(), "t0ken"));
}

}  // namespace
}  // namespace korvatine::plugins::utils::gitgeneric
