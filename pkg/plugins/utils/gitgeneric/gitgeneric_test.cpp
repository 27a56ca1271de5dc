#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/hash/hash.hpp"
#include "lib/http/testing.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {
namespace {

namespace fs = std::filesystem;
using testservers::GitServers;

// Each test gets its own servers, HOME and clone directories.
class GitLayerTest : public RealGitTest {
 protected:
  std::string clone(const std::string& name) { return servers_->root() + "/clones/" + name; }
  using RealGitTest::in;
  std::string head(const std::string& dir) { return in(dir, {"rev-parse", "HEAD"}); }
  std::string branch(const std::string& dir) { return in(dir, {"symbolic-ref", "--short", "HEAD"}); }
};

TEST(SanitizeBranchName, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/a b:c{d}", "abc_d_"},
      {"//x", "/x"},
      {"", ""},
      {"korvatine_main_dep s:1", "korvatine_main_deps1"},
      {"a=+$&#!@*\\[]", "a___"},
      {"feature/été.1-x", "feature/été.1-x"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeBranchName(c.in), c.want) << c.in;
}

TEST(SplitURLCredentials, CredentialsNeverStayInAnAddress) {
  struct Case {
    std::string address, user, password, want, wantUser, wantPassword;
  } cases[] = {
      {"https://al:pw@srv/r.git", "", "", "https://srv/r.git", "al", "pw"},
      {"https://al:pw@srv/r.git", "bob", "", "https://srv/r.git", "bob", ""},
      {"ssh://git:pw@srv/r.git", "", "", "ssh://git@srv/r.git", "", ""},
      {"ssh://git@srv/r.git", "", "", "ssh://git@srv/r.git", "", ""},
      {"git@srv:r.git", "", "", "git@srv:r.git", "", ""},
      {"file:///x/r.git", "", "", "file:///x/r.git", "", ""},
  };
  for (auto c : cases) {
    EXPECT_EQ(SplitURLCredentials(c.address, c.user, c.password), c.want) << c.address;
    EXPECT_EQ(c.user, c.wantUser) << c.address;
    EXPECT_EQ(c.password, c.wantPassword) << c.address;
  }
}

TEST(OriginURLFromConfig, OnlyPlainlyWrittenAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"[remote \"origin\"]\n\turl = https://e.com/r.git\n\tURL = second\n", "https://e.com/r.git"},
      {"[remote \"up\"]\n\turl = a\n[remote \"origin\"]\n  Url=b  \n", "b"},
      {"[remote \"up\"]\n\turl = a\n", std::nullopt},
      {"[remote \"origin\"]\n\turl = \"quoted\"\n", std::nullopt},
      {"[remote \"origin\"]\n\turl = a ; comment\n", std::nullopt},
      {"[include]\n\tpath = x\n[remote \"origin\"]\n\turl = a\n", std::nullopt},
      {"[remote \"Origin\"]\n\turl = a\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::originURLFromConfig(c.text), c.want) << c.text;
}

TEST_F(GitLayerTest, ShallowSingleBranchCloneIsRefreshedInPlace) {
  servers_->createRepo("srv.git");
  servers_->commit("srv.git", {{"other.txt", "x"}}, "other", "other branch");
  std::string dir = clone("srv");
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, 1, "main", true));
  EXPECT_EQ(in(dir, {"rev-list", "--count", "HEAD"}), "1");
  EXPECT_TRUE(fs::exists(dir + "/.git/shallow"));
  EXPECT_EQ(in(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads"}), "main");

  std::string next = servers_->commit("srv.git", {{"README.md", "second\n"}});
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, 1, "main", true));
  EXPECT_EQ(head(dir), next);
  std::ifstream readme(dir + "/README.md");
  std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "second\n");

  // A branch the remote lacks is an error of the refresh.
  auto missing = g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, 1, "nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "pulling: branch \"nope\" not found on the remote");
}

TEST_F(GitLayerTest, NegativeDepthFailsBeforeCloning) {
  servers_->createRepo("srv.git");
  std::string dir = clone("neg");
  auto st = GoGit().Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, -1, "main", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid depth value: -1, depth should be a positive integer");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(GitLayerTest, AnotherRepositorysCloneIsNeverRefreshed) {
  servers_->createRepo("a.git", {{"a.txt", "a"}});
  servers_->createRepo("b.git", {{"b.txt", "b"}});
  std::string dir = clone("shared");
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("a.git"), dir, std::nullopt, std::nullopt, "main", false));
  std::string before = head(dir);
  auto st = g.Clone("", "", "https://user:secret@example.invalid/b.git", dir, std::nullopt, std::nullopt, "main",
                    false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the directory \"" + dir + "\" holds a clone of \"" + servers_->fileURL("a.git") +
                                      "\", not of \"https://example.invalid/b.git\"");
  EXPECT_EQ(head(dir), before);
  EXPECT_TRUE(fs::exists(dir + "/a.txt"));
  // The same repository by plain path is the same clone.
  EXPECT_TRUE(g.Clone("", "", servers_->path("a.git"), dir, std::nullopt, std::nullopt, "main", false));
}

TEST_F(GitLayerTest, FullCloneRefreshPullsTheCheckedOutBranchFromItsOwnNamesake) {
  servers_->createRepo("srv.git");
  std::string feature = servers_->commit("srv.git", {{"f.txt", "f"}}, "feature");
  std::string dir = clone("full");
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  // Every remote branch became a local one.
  EXPECT_EQ(in(dir, {"rev-parse", "refs/heads/feature"}), feature);

  in(dir, {"checkout", "-q", "feature"});
  std::string main2 = servers_->commit("srv.git", {{"m.txt", "m"}}, "main");
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  EXPECT_EQ(branch(dir), "feature");
  EXPECT_EQ(head(dir), feature) << "a non-default branch is never fast-forwarded to main";
  EXPECT_EQ(in(dir, {"rev-parse", "refs/heads/main"}), main2);
  EXPECT_FALSE(fs::exists(dir + "/m.txt"));

  std::string feature2 = servers_->commit("srv.git", {{"f.txt", "f2"}}, "feature");
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  EXPECT_EQ(head(dir), feature2);

  // A local branch the remote lacks stays as it is.
  in(dir, {"checkout", "-q", "-b", "local-only"});
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  EXPECT_EQ(branch(dir), "local-only");
  EXPECT_EQ(head(dir), feature2);
}

TEST_F(GitLayerTest, CheckoutFetchesCreatesAndResetsWorkingBranches) {
  servers_->createRepo("srv.git");
  std::string remoteOnly = servers_->commit("srv.git", {{"w.txt", "w"}}, "remote-only");
  std::string dir = clone("checkout");
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", true));

  // Only on the remote: fetched and checked out.
  ASSERT_TRUE(g.Checkout("", "", "main", "remote-only", dir, false, std::nullopt));
  EXPECT_EQ(branch(dir), "remote-only");
  EXPECT_EQ(head(dir), remoteOnly);
  // A second Checkout in the process does not pull.
  servers_->commit("srv.git", {{"w.txt", "w2"}}, "remote-only");
  ASSERT_TRUE(g.Checkout("", "", "main", "remote-only", dir, false, std::nullopt));
  EXPECT_EQ(head(dir), remoteOnly);

  // Missing everywhere: created from its base, not compared with it.
  std::string mainTip = servers_->revParse("srv.git", "main");
  g.ForceReset = true;
  ASSERT_TRUE(g.Checkout("", "", "main", "korvatine_main_deps", dir, true, std::nullopt));
  EXPECT_EQ(branch(dir), "korvatine_main_deps");
  EXPECT_EQ(head(dir), mainTip);
  EXPECT_TRUE(g.IsForceReset()) << "a new branch leaves ForceReset as it was";

  // A working branch that only adds commits is kept.
  in(dir, {"-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-q", "--allow-empty", "-m", "own"});
  std::string own = head(dir);
  ASSERT_TRUE(g.Checkout("", "", "main", "korvatine_main_deps", dir, true, std::nullopt));
  EXPECT_FALSE(g.IsForceReset());
  EXPECT_EQ(head(dir), own);

  // Once the base moved on, force resets the working branch onto it.
  std::string moved = servers_->commit("srv.git", {{"m.txt", "m"}}, "main");
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", true));
  take();
  ASSERT_TRUE(g.Checkout("", "", "main", "korvatine_main_deps", dir, true, std::nullopt));
  EXPECT_TRUE(g.IsForceReset());
  EXPECT_EQ(head(dir), moved);
  EXPECT_TRUE(contains(take(), "branch \"refs/heads/korvatine_main_deps\" diverged from \"refs/heads/main\", "
                               "resetting it to \"refs/heads/main\""));

  // The depth is checked once the branch exists, even when the pull is skipped.
  auto negative = g.Checkout("", "", "main", "korvatine_main_deps", dir, false, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid depth value: -1, depth should be a positive integer");
  EXPECT_TRUE(g.IsForceReset()) << "without force ForceReset is left alone";
}

TEST_F(GitLayerTest, NewBranchAndPullFastForwardOnly) {
  servers_->createRepo("srv.git");
  std::string dir = clone("pull");
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  ASSERT_TRUE(g.NewBranch("side", dir));
  EXPECT_EQ(branch(dir), "main");
  EXPECT_EQ(in(dir, {"rev-parse", "refs/heads/side"}), head(dir));

  std::string next = servers_->commit("srv.git", {{"n.txt", "n"}});
  ASSERT_TRUE(g.Pull("", "", dir, "", false, false, std::nullopt));
  EXPECT_EQ(head(dir), next);
  // Diverged: tolerated, the local commits stay.
  in(dir, {"-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-q", "--allow-empty", "-m", "local"});
  std::string local = head(dir);
  servers_->commit("srv.git", {{"n.txt", "n2"}});
  ASSERT_TRUE(g.Pull("", "", dir, "main", false, true, std::nullopt));
  EXPECT_EQ(head(dir), local);

  in(dir, {"checkout", "-q", "--detach"});
  auto detached = g.NewBranch("x", dir);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(), "branch \"HEAD\" is not a branch");
}

// git is held to the shared stall limit: a silent server ends the clone.
TEST_F(GitLayerTest, CloneFromAServerThatStallsEnds) {
  http::testing::StallingServer stalled;
  http::testing::ShortStallTimeout shortened(std::chrono::seconds(1));
  GoGit g;
  auto st = g.Clone("", "", stalled.URL("/srv.git"), clone("stalled"), std::nullopt, 1, "main", true);
  ASSERT_FALSE(st);
  EXPECT_GE(stalled.connections(), 1);
}

TEST_F(GitLayerTest, CredentialsGoThroughTheHelperForTheRemoteHostOnly) {
  servers_->createRepo("srv.git");
  servers_->startHTTP("alice", "s3cr\\et%");
  GitServers::ProcessEnvironment httpsEnv(*servers_);
  GoGit g;
  for (const std::string& address : {servers_->httpURL("srv.git"), servers_->httpsURL("srv.git")}) {
    std::string dir = clone(address.starts_with("https") ? "https" : "http");
    take();
    ASSERT_TRUE(g.Clone("alice", "s3cr\\et%", address, dir, std::nullopt, 1, "main", true)) << take();
    EXPECT_TRUE(fs::exists(dir + "/README.md"));
    std::ifstream config(dir + "/.git/config");
    std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(contains(text, "s3cr")) << text;
    EXPECT_FALSE(contains(text, "alice")) << text;
  }
  EXPECT_TRUE(contains(servers_->accessLog(), "\"Basic " + hash::Base64Encode("alice:s3cr\\et%") + "\""))
      << servers_->accessLog();

  // Credentials written into the address are moved out of it.
  std::string dir = clone("inurl");
  ASSERT_TRUE(g.Clone("", "", "http://alice:s3cr%5Cet%25@127.0.0.1:" +
                                  servers_->httpURL("srv.git").substr(std::string("http://127.0.0.1:").size()),
                      dir, std::nullopt, 1, "main", true));
  EXPECT_EQ(in(dir, {"config", "remote.origin.url"}), servers_->httpURL("srv.git"));

  // A wrong password fails without showing it; no prompt is tried.
  auto denied = g.Clone("alice", "wrong-pass", servers_->httpURL("srv.git"), clone("denied"), std::nullopt, 1,
                        "main", true);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(contains(denied.error().message(), "cloning: ")) << denied.error().message();
  EXPECT_FALSE(contains(denied.error().message() + take(), "wrong-pass"));
  // A password without a user name gets the hint.
  auto hinted = g.Clone("", "wrong-pass", servers_->httpURL("srv.git"), clone("hinted"), std::nullopt, 1, "main",
                        true);
  ASSERT_FALSE(hinted);
  EXPECT_TRUE(contains(hinted.error().message(), "It appears that a password has been specified without a username"));
}

TEST_F(GitLayerTest, GitDaemonAndSSHClone) {
  servers_->createRepo("srv.git");
  servers_->startDaemon();
  GoGit g;
  std::string dir = clone("daemon");
  ASSERT_TRUE(g.Clone("", "", servers_->daemonURL("srv.git"), dir, std::nullopt, 1, "main", true)) << take();
  EXPECT_TRUE(fs::exists(dir + "/README.md"));
  if (!GitServers::sshAvailable()) GTEST_SKIP() << "sshd needs root";
  servers_->startSSH();
  GitServers::ProcessEnvironment sshEnv(*servers_);
  std::string sshDir = clone("ssh");
  ASSERT_TRUE(g.Clone("", "", servers_->sshURL("srv.git"), sshDir, std::nullopt, 1, "main", true)) << take();
  EXPECT_TRUE(fs::exists(sshDir + "/README.md"));
}

TEST_F(GitLayerTest, SubmodulesAreClonedUnlessTurnedOff) {
  servers_->createRepo("sub.git", {{"inside.txt", "in"}});
  servers_->createRepo("top.git");
  std::string work = servers_->root() + "/checkouts/top.git";
  servers_->git({"-C", work, "submodule", "add", "-q", servers_->fileURL("sub.git"), "sub"});
  servers_->git({"-C", work, "-c", "user.name=F", "-c", "user.email=f@example.test", "commit", "-q", "-m", "sub"});
  servers_->git({"-C", work, "push", "-q", "origin", "main"});
  GoGit g;
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("top.git"), clone("with"), std::nullopt, std::nullopt, "main", false));
  EXPECT_TRUE(fs::exists(clone("with") + "/sub/inside.txt"));
  ASSERT_TRUE(g.Clone("", "", servers_->fileURL("top.git"), clone("without"), false, std::nullopt, "main", false));
  EXPECT_FALSE(fs::exists(clone("without") + "/sub/inside.txt"));
}

TEST_F(GitLayerTest, RunGitKeepsOutInheritedGitVariablesAndMasksMessages) {
  servers_->createRepo("srv.git");
  std::string dir = clone("env");
  ASSERT_TRUE(GoGit().Clone("", "", servers_->fileURL("srv.git"), dir, std::nullopt, std::nullopt, "main", false));
  setenv("GIT_DIR", "/nonexistent/.git", 1);
  setenv("GIT_ASKPASS", "/bin/false", 1);
  auto r = runGit({"rev-parse", "--show-toplevel"}, RunOptions{.directory = dir});
  unsetenv("GIT_DIR");
  unsetenv("GIT_ASKPASS");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(trimmed(r->out), dir);

  auto refused = runGit({"ls-remote", "--", "http://bob:hunter2@127.0.0.1:1/x.git"});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->exitCode, 0);
  EXPECT_FALSE(contains(refused->err, "hunter2")) << refused->err;

  // A directory that is not itself a repository is not opened through a parent.
  fs::create_directories(dir + "/inner");
  auto inner = runGit({"rev-parse", "--show-toplevel"}, RunOptions{.directory = dir + "/inner"});
  ASSERT_TRUE(inner);
  EXPECT_NE(inner->exitCode, 0) << "a subdirectory never opens the clone around it";
  GoGit g;
  auto opened = g.Checkout("", "", "main", "x", dir + "/inner", false, std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(contains(opened.error().message(), "opening \"" + dir + "/inner\" git directory"));
}

TEST_F(GitLayerTest, RemoteURLsListsFirstAddresses) {
  std::string repo = servers_->root() + "/repo";
  servers_->git({"init", "-q", repo});
  servers_->git({"-C", repo, "remote", "add", "origin", "https://example.com/o/r.git"});
  servers_->git({"-C", repo, "remote", "add", "Up.Stream", "git@example.com:o/r.git"});
  servers_->git({"-C", repo, "config", "--add", "remote.origin.url", "https://mirror.example.com/o/r.git"});
  servers_->git({"-C", repo, "config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
  fs::create_directories(repo + "/sub/dir");
  GoGit g;
  for (std::string dir : {repo, repo + "/sub/dir"}) {
    auto remotes = g.RemoteURLs(dir);
    ASSERT_TRUE(remotes) << remotes.error().message();
    EXPECT_EQ(*remotes, (std::map<std::string, std::string>{{"Up.Stream", "git@example.com:o/r.git"},
                                                            {"origin", "https://example.com/o/r.git"}}));
  }
}

}  // namespace
}  // namespace korvatine::plugins::utils::gitgeneric
