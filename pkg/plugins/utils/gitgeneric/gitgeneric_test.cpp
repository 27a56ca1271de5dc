#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace korvatine::plugins::utils::gitgeneric {
namespace {

namespace fs = std::filesystem;

class GitGenericTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "gitgeneric-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    const char* h = std::getenv("HOME");
    hadHome_ = h != nullptr;
    home_ = h ? h : "";
  }
  void TearDown() override {
    if (hadHome_) setenv("HOME", home_.c_str(), 1);
    else unsetenv("HOME");
    unsetenv("GIT_DIR");
    fs::remove_all(root_);
  }
  void git(const std::vector<std::string>& args) {
    auto r = runGit(args);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->exitCode, 0) << r->err;
  }

  std::string root_, home_;
  bool hadHome_ = false;
};

TEST_F(GitGenericTest, RemoteURLsListsFirstAddresses) {
  std::string repo = root_ + "/repo";
  git({"init", "-q", repo});
  git({"-C", repo, "remote", "add", "origin", "https://example.com/o/r.git"});
  git({"-C", repo, "remote", "add", "Up.Stream", "git@example.com:o/r.git"});
  git({"-C", repo, "config", "--add", "remote.origin.url", "https://mirror.example.com/o/r.git"});
  git({"-C", repo, "config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
  fs::create_directories(repo + "/sub/dir");

  GoGit g;
  for (std::string dir : {repo, repo + "/sub/dir"}) {
    auto remotes = g.RemoteURLs(dir);
    ASSERT_TRUE(remotes) << remotes.error().message();
    EXPECT_EQ(*remotes, (std::map<std::string, std::string>{{"Up.Stream", "git@example.com:o/r.git"},
                                                            {"origin", "https://example.com/o/r.git"}}));
  }
}

TEST_F(GitGenericTest, RemoteURLsIgnoresInheritedGitVariables) {
  std::string repo = root_ + "/repo", other = root_ + "/other";
  git({"init", "-q", repo});
  git({"init", "-q", other});
  git({"-C", other, "remote", "add", "origin", "https://other.example.com/x"});
  setenv("GIT_DIR", (other + "/.git").c_str(), 1);
  auto remotes = GoGit().RemoteURLs(repo);
  ASSERT_TRUE(remotes) << remotes.error().message();
  EXPECT_TRUE(remotes->empty());
}

TEST_F(GitGenericTest, RemoteURLsOutsideARepository) {
  setenv("HOME", root_.c_str(), 1);
  auto remotes = GoGit().RemoteURLs(root_);
  ASSERT_FALSE(remotes);
  EXPECT_EQ(remotes.error().message().rfind("opening \"" + root_ + "\" git directory: fatal: not a git repository",
                                            0),
            0u)
      << remotes.error().message();
}

TEST_F(GitGenericTest, RepositoryRootWalksUpToHome) {
  std::string repo = root_ + "/home/repo";
  fs::create_directories(repo + "/.git");
  fs::create_directories(repo + "/a/b");
  setenv("HOME", (root_ + "/home").c_str(), 1);
  EXPECT_EQ(RepositoryRoot(repo + "/a/b"), std::make_pair(repo, true));
  EXPECT_EQ(RepositoryRoot(repo), std::make_pair(repo, true));
  // The home directory itself is never examined.
  fs::create_directories(root_ + "/home/.git");
  fs::create_directories(root_ + "/home/plain");
  EXPECT_EQ(RepositoryRoot(root_ + "/home/plain"), std::make_pair(std::string(), false));
  EXPECT_EQ(RepositoryRoot(root_ + "/home"), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace korvatine::plugins::utils::gitgeneric
