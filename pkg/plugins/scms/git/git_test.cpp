#include "pkg/plugins/scms/git/git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lib/testservers/env.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::scms::git {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class GitScmTest : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    std::string templ = (fs::temp_directory_path() / "gitscm-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    tmp_.emplace("TMPDIR", root_);
    core::tmp::Reset();
  }
  void TearDown() override {
    tmp_.reset();
    core::tmp::Reset();
    fs::remove_all(root_);
    CapturedLogTest::TearDown();
  }
  std::shared_ptr<Git> build(const Value& spec, const std::string& pipelineID = "deps") {
    auto row = KindRow();
    auto h = row.New(spec, pipelineID);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    return h ? std::dynamic_pointer_cast<Git>(*h) : nullptr;
  }
  std::string root_;
  std::optional<testservers::ScopedEnv> tmp_;
};

TEST_F(GitScmTest, ForceNeedsAnExplicitWorkingBranchChoice) {
  auto row = KindRow();
  auto refused = row.New(Value{{"url", "https://srv/team/app.git"}, {"force", true}}, "deps");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unclear configuration, better safe than sorry");
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "Korvatine may be pushing unwanted changes to the branch \"main\".")) << logged;
  EXPECT_TRUE(contains(logged, "run \"git push --force\"\nSome target plugin")) << logged;
  EXPECT_TRUE(row.New(Value{{"url", "https://srv/a.git"}, {"force", true}, {"workingbranch", false}}, "deps"));
  EXPECT_TRUE(row.New(Value{{"url", "https://srv/a.git"}, {"force", true}, {"workingbranch", true}}, "deps"));
}

TEST_F(GitScmTest, AnEmptyURLWithoutDirectoryIsRefusedCreatingNothing) {
  auto refused = KindRow().New(Value{{"branch", "main"}}, "deps");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "git scm: url is required");
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(GitScmTest, DefaultsDirectoryAndCredentialsOutOfTheAddress) {
  auto g = build(Value{{"URL", "https://alice:s3cret@srv/team/app.git"}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetDirectory(), root_ + "/korvatine/srv_team_app_git");
  EXPECT_TRUE(fs::is_directory(g->GetDirectory()));
  EXPECT_EQ(g->GetURL(), "https://srv/team/app.git");
  EXPECT_EQ(g->spec().Username, "alice");
  EXPECT_EQ(g->spec().Password, "s3cret");
  EXPECT_EQ(g->spec().Branch, "main");
  EXPECT_EQ(g->spec().User, "korvatine-bot");
  EXPECT_EQ(g->spec().Email, core::pipeline::scm::kBotEmail);
  EXPECT_EQ(g->Summary(), "srv/team/app@main");
  // The same repository without credentials shares the clone.
  EXPECT_EQ(build(Value{{"url", "https://srv/team/app.git"}})->GetDirectory(), g->GetDirectory());
}

TEST_F(GitScmTest, DirectoryNames) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://srv/team/app.git", "srv_team_app_git"},
      {"git@srv:team/app.git", "gitsrv_team_app_git"},
      {"file:///x/srv.git", "_x_srv_git"},
      {"https://user:tok@en@srv/a b/c~d%e$f*g+h?i\"j<k>l|m", "srv_ab_cdefghijklm"},
      {"ssh://git@srv:22/a.git", "srv_22_a_git"},
      {"/plain/path.git", "_plain_path_git"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDirectoryName(c.url), c.want) << c.url;
}

TEST_F(GitScmTest, WorkingBranchNames) {
  struct Case {
    Value spec;
    std::string pipelineID, want;
  } cases[] = {
      {Value{{"url", "https://srv/a.git"}, {"workingbranch", true}}, "deps", "korvatine_main_deps"},
      {Value{{"url", "https://srv/a.git"}, {"workingbranch", true}}, "de ps:1", "korvatine_main_deps1"},
      {Value{{"url", "https://srv/a.git"}, {"workingbranch", true}}, "", "main"},
      {Value{{"url", "https://srv/a.git"}, {"workingbranch", false}}, "deps", "main"},
      {Value{{"url", "https://srv/a.git"}, {"workingbranch", true}, {"workingbranchprefix", ""}}, "p1", "_main_p1"},
      {Value{{"url", "https://srv/a.git"},
             {"workingbranch", true},
             {"workingbranchseparator", "/"},
             {"branch", "dev"}},
       "p1", "korvatine/dev/p1"},
  };
  for (const auto& c : cases) {
    auto g = build(c.spec, c.pipelineID);
    ASSERT_TRUE(g);
    auto b = g->GetBranches();
    EXPECT_EQ(b.Working, c.want) << c.spec.dump();
    EXPECT_EQ(b.Source, b.Target);
  }
}

TEST_F(GitScmTest, Summaries) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://srv/team/app.git", "srv/team/app@main"},
      {"git@srv:team/app.git", "git@srv:team/app.git"},
      {"https://srv/app.git.git", "srv/app.git@main"},
      {"file:///x/srv.git", "/x/srv@main"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(Value{{"url", c.url}})->Summary(), c.want) << c.url;
}

TEST_F(GitScmTest, MergeAndMergeFromEnv) {
  Spec s;
  s.URL = "https://srv/a.git";
  s.Branch = "main";
  s.Force = true;
  Spec other;
  other.Branch = "dev";
  other.Password = "never";
  other.Depth = 3;
  other.CommitMessage.Type = "chore";
  ASSERT_TRUE(s.Merge(other));
  EXPECT_EQ(s.Branch, "dev");
  EXPECT_TRUE(s.Force) << "a false force never clears it";
  EXPECT_TRUE(s.Password.empty());
  EXPECT_FALSE(s.Depth.has_value());
  EXPECT_EQ(s.CommitMessage.Type, std::optional<std::string>("chore"));

  setenv("KORVATINE_SCM_DEFAULT_BRANCH", "from-env", 1);
  setenv("KORVATINE_SCM_DEFAULT_USER", "", 1);
  s.User = "kept";
  s.MergeFromEnv("KORVATINE_SCM_DEFAULT");
  unsetenv("KORVATINE_SCM_DEFAULT_BRANCH");
  unsetenv("KORVATINE_SCM_DEFAULT_USER");
  EXPECT_EQ(s.Branch, "from-env");
  EXPECT_EQ(s.User, "kept");

  // The guessed form refuses a spec of another kind.
  auto row = KindRow();
  auto guessed = row.Guess(Value{{"url", "https://srv/a.git"}});
  ASSERT_TRUE(guessed);
  struct Other : core::pipeline::scm::GuessedSpec {
    void MergeFromEnv(const std::string&) override {}
    Status Merge(const GuessedSpec&) override { return {}; }
    record::Any ToAny() const override { return {}; }
  } foreign;
  EXPECT_FALSE((*guessed)->Merge(foreign));
}

TEST_F(GitScmTest, CleanWorkingBranchSkipsWithoutAWorkingBranch) {
  auto g = build(Value{{"url", "https://alice:pw@srv/a.git"}});
  take();
  auto removed = g->CleanWorkingBranch();
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(contains(take(), "Skipping cleaning working branch \"main\" on \"https://srv/a.git\" (same as target branch)"));
}

}  // namespace
}  // namespace korvatine::plugins::scms::git
