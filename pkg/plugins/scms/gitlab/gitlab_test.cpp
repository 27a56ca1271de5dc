/*
 * Runs the GitLab SCM handler through its life: defaults taken from a spec, specs that are
 * refused, and a commit and push with real git. The fixture points the global tmp directory into
 * the test's own root, so default clone directories land there. Specs go in as loose values
 * through build, which decodes them and calls Gitlab::New. Log output is read with take and
 * compared as text.
 */
#include "pkg/plugins/scms/gitlab/gitlab.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"

namespace korvatine::plugins::scms::gitlab {
namespace {

namespace fs = std::filesystem;
using utils::gitgeneric::contains;

// The behaviours every forge kind shares, told on "gitlab".
class GitlabScmTest : public utils::gitgeneric::RealGitTest {
 protected:
  // The base class goes first because servers_ supplies the root used here. The old directory is
  // kept, since the setting is global and outlives the test.
  void SetUp() override {
    RealGitTest::SetUp();
    saved_ = core::tmp::Directory;
    core::tmp::Directory = servers_->root() + "/tmp/korvatine";
  }
  void TearDown() override {
    core::tmp::Directory = saved_;
    RealGitTest::TearDown();
  }
  // Decoding errors and refusals by New come back through the same Result, so a test that expects
  // a refusal should check the message too.
  Result<std::shared_ptr<Gitlab>> build(const Value& spec, const std::string& pipelineID = "deps") {
    auto s = record::decodeAs<Spec>(spec);
    if (!s) return fail(s.error());
    return Gitlab::New(*s, pipelineID);
  }
  std::string saved_;
};

TEST_F(GitlabScmTest, DefaultsOfAPublicProject) {
  // The keys are in mixed case on purpose: they are matched without regard to case.
  auto g = build(Value{{"Owner", "grp/sub"}, {"REPOSITORY", "app"}, {"token", "t0k"}});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(contains(take(), "no git branch specified, fallback to \"main\""));
  EXPECT_EQ((*g)->GetURL(), "https://gitlab.com/grp/sub/app.git");
  EXPECT_EQ((*g)->GetDirectory(), core::tmp::Directory + "/gitlab/grp/sub/app");
  EXPECT_TRUE(fs::is_directory((*g)->GetDirectory()));
  EXPECT_EQ((*g)->Summary(), "gitlab.com/grp/sub/app@main");
  auto b = (*g)->GetBranches();
  EXPECT_EQ(b.Source, "main");
  EXPECT_EQ(b.Target, "main");
  // Prefix, target branch and pipeline ID, joined by the default separator "_".
  EXPECT_EQ(b.Working, "korvatine_main_deps");
  // A token alone goes to git with GitLab's user name for tokens.
  EXPECT_EQ((*g)->GetUsername(), "oauth2");
  EXPECT_EQ((*g)->GetPassword(), "t0k");
  EXPECT_EQ((*g)->spec().Email, core::pipeline::scm::kBotEmail);
  EXPECT_EQ((*g)->spec().User, "korvatine-bot");
  EXPECT_TRUE((*g)->settings().force);

  auto selfHosted = build(Value{{"url", "gitlab.example/"}, {"owner", "o"}, {"repository", "r"}, {"username", "bot"},
                                {"token", "t"}, {"branch", "dev"}, {"workingbranchprefix", ""}});
  ASSERT_TRUE(selfHosted);
  EXPECT_EQ((*selfHosted)->GetURL(), "https://gitlab.example/o/r.git");
  EXPECT_EQ((*selfHosted)->Summary(), "gitlab.example/o/r@dev");
  EXPECT_EQ((*selfHosted)->GetUsername(), "bot");
  // An empty prefix still takes part in the joining, hence the leading "_".
  EXPECT_EQ((*selfHosted)->GetBranches().Working, "_dev_deps");
  // Without a pipeline ID the working branch is the target branch itself. CleanWorkingBranch must
  // then leave it alone, and reports false.
  auto noPipeline = build(Value{{"owner", "o"}, {"repository", "r"}, {"branch", "dev"}}, "");
  ASSERT_TRUE(noPipeline);
  EXPECT_EQ((*noPipeline)->GetBranches().Working, "dev");
  EXPECT_EQ((*noPipeline)->CleanWorkingBranch().value(), false);
  EXPECT_TRUE(contains(take(), "Skipping cleaning working branch \"dev\"")) << take();
}

TEST_F(GitlabScmTest, RefusedSpecs) {
  auto missing = build(Value::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "wrong gitlab configuration");
  EXPECT_TRUE(contains(take(), "missing parameter(s) [owner,repository]"));

  // Owner and repository become part of the clone path, so parent segments, absolute paths and "."
  // segments are refused, whether they stand at the start, in the middle or alone.
  for (const auto& [owner, repository] : std::vector<std::pair<std::string, std::string>>{
           {"../x", "r"}, {"/abs", "r"}, {"grp/./sub", "r"}, {"o", ".."}, {"o", "a/../../b"}}) {
    auto escaping = build(Value{{"owner", owner}, {"repository", repository}, {"branch", "main"}});
    ASSERT_FALSE(escaping) << owner << " " << repository;
    EXPECT_TRUE(contains(escaping.error().message(), "must not start with")) << escaping.error().message();
  }
  // The refusals so far must come before anything is written: not even the tmp directory exists.
  EXPECT_FALSE(fs::exists(core::tmp::Directory));

  // With the working branch off and force not stated, the default force would apply to "main"
  // directly, so the spec is refused.
  auto unclear = build(Value{{"owner", "o"}, {"repository", "r"}, {"branch", "main"}, {"workingbranch", false}});
  ASSERT_FALSE(unclear);
  EXPECT_EQ(unclear.error().message(), "unclear configuration, better safe than sorry");
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "Korvatine may be pushing unwanted changes to the branch \"main\".")) << logged;
  EXPECT_TRUE(contains(logged, "The GitLab scm plugin has by default the force option set to true")) << logged;
  // Stating force, either way, settles the doubt. The branch is left out here, so "main" is the
  // default and also the branch worked on.
  for (bool force : {true, false}) {
    auto ok = build(Value{{"owner", "o"}, {"repository", "r"}, {"workingbranch", false}, {"force", force}});
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->GetBranches().Working, "main");
    EXPECT_EQ((*ok)->settings().force, force);
  }

  // Owner and repository are valid, so this refusal comes from creating the client.
  auto badURL = build(Value{{"url", "http://[::1"}, {"owner", "o"}, {"repository", "r"}, {"branch", "main"}});
  ASSERT_FALSE(badURL);
  EXPECT_TRUE(badURL.error().message().starts_with("failed to create GitLab client: "));
}

TEST_F(GitlabScmTest, CommitPushAndCleanWorkingBranch) {
  servers_->createRepo("app.git", {{"values.yaml", "tag: 1\n"}});
  std::string dir = servers_->root() + "/clone";
  auto g = build(Value{{"owner", "o"}, {"repository", "app"}, {"branch", "main"}, {"directory", dir}});
  ASSERT_TRUE(g);
  // The clone of the bare repository stands in for one over HTTP.
  ASSERT_TRUE((*g)->gitHandler().Clone("", "", servers_->fileURL("app.git"), dir, std::nullopt, std::nullopt, "main",
                                       false));
  ASSERT_TRUE((*g)->Checkout());
  EXPECT_EQ(in(dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "korvatine_main_deps");
  // Preset to true, so the false checked below must have been written by Push.
  bool forced = true;
  ASSERT_TRUE((*g)->Push(forced));
  EXPECT_FALSE(forced);
  // Nothing committed yet: the working branch points at the target's commit.
  EXPECT_EQ(servers_->revParse("app.git", "korvatine_main_deps"), servers_->revParse("app.git", "main"));
  // The branch has no commit of its own, so it is deleted on the remote; revParse then yields an
  // empty string.
  auto removed = (*g)->CleanWorkingBranch();
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(servers_->revParse("app.git", "korvatine_main_deps"), "");

  // The clean-up removed the remote branch, so a second checkout prepares the working branch
  // before the file changes.
  ASSERT_TRUE((*g)->Checkout());
  std::ofstream(dir + "/values.yaml") << "tag: 2\n";
  ASSERT_TRUE((*g)->Add({"values.yaml"}));
  ASSERT_TRUE((*g)->Commit({}, "bump tag"));
  ASSERT_TRUE((*g)->Push(forced));
  EXPECT_NE(servers_->revParse("app.git", "korvatine_main_deps"), servers_->revParse("app.git", "main"));
  // Now the branch is one commit ahead of the target, so the clean-up keeps it and returns false.
  EXPECT_EQ((*g)->CleanWorkingBranch().value(), false);
  EXPECT_NE(servers_->revParse("app.git", "korvatine_main_deps"), "");
  EXPECT_EQ((*g)->IsRemoteWorkingBranchExist().value(), true);
  ASSERT_TRUE((*g)->Clean());
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace korvatine::plugins::scms::gitlab
