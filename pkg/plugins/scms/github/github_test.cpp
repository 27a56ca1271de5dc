/*
 * Checks the github SCM handler in two stages. The first fixture builds handlers from plain Value
 * specs and looks at what construction alone decides: URLs, branch names, defaults, refusals, spec
 * merging and the input of an API commit. The second fixture adds a fake GitHub server with one
 * repository and runs clone, checkout, add and commit against it, then compares the clone with the
 * server's refs. A test there has to clone and check out before it writes files into the clone
 * directory, because the commit is made from the files changed there.
 */
#include "pkg/plugins/scms/github/github.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/hash/hash.hpp"
#include "lib/testservers/github/github.hpp"
#include "pkg/plugins/utils/github/testing.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"

namespace korvatine::plugins::scms::github {
namespace {

namespace fs = std::filesystem;
using utils::gitgeneric::contains;

// Gives each test a clone path below the server root and a build helper. The helper takes the same
// keys a configuration would use, so decoding of the spec is tested together with the constructor.
class GithubScmTest : public utils::gitgeneric::RealGitTest {
 protected:
  void SetUp() override {
    RealGitTest::SetUp();
    dir_ = servers_->root() + "/clone";
    // The waits in PullWaits add up to 3.75 seconds (0 + 250 + 500 + 1000 + 2000 ms). An empty
    // function keeps a commit that never arrives from costing that time.
    pullSleep = [](std::chrono::milliseconds) {};
  }
  void TearDown() override {
    // pullSleep is a global shared by the whole test binary, so it goes back to its initial empty
    // state and later tests don't inherit the stub.
    pullSleep = nullptr;
    RealGitTest::TearDown();
  }
  Result<std::shared_ptr<Github>> build(Value spec, const std::string& pipelineID = "deps") {
    // Only an absent key is filled in. A test that passes an empty directory keeps it empty, and
    // that is how DefaultsAndRefusals reaches the derived path.
    if (!spec.contains("directory")) spec["directory"] = dir_;
    auto s = record::decodeAs<Spec>(spec);
    if (!s) return fail(s.error());
    return Github::New(*s, pipelineID);
  }
  utils::github::testing::ScopedGitHubEnv env_;
  std::string dir_;
};

TEST_F(GithubScmTest, URLsAndSummary) {
  struct Case {
    std::string url, cloneURL, summary;
  };
  // An empty url means github.com, a bare host gets https, and credentials in the address stay in
  // the clone URL but are left out of the summary. The last case has an unclosed IPv6 bracket and
  // may be refused at construction.
  for (const auto& c : std::vector<Case>{
           {"", "https://github.com/acme/app.git", "github.com/acme/app@main"},
           {"ghe.example.com", "https://ghe.example.com/acme/app.git", "ghe.example.com/acme/app@main"},
           {"https://u:p@ghe.example.com/", "https://u:p@ghe.example.com/acme/app.git", "ghe.example.com/acme/app@main"},
           {"http://[::1", "", ""},
       }) {
    auto g = build(Value{{"url", c.url}, {"owner", "acme"}, {"repository", "app"}, {"branch", "main"}});
    if (c.cloneURL.empty() && !g) continue;  // an address the client refuses
    ASSERT_TRUE(g) << c.url << ": " << g.error().message();
    EXPECT_EQ((*g)->GetURL(), c.cloneURL) << c.url;
    EXPECT_EQ((*g)->Summary(), c.summary) << c.url;
  }
}

TEST_F(GithubScmTest, BranchesAndTheForceRule) {
  auto g = build(Value{{"owner", "acme"}, {"repository", "app"}, {"branch", "main"}});
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->GetBranches().Working, "korvatine_main_deps");
  auto empty = build(Value{{"owner", "acme"}, {"repository", "app"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->GetBranches().Source, "");
  // With no source branch the name keeps both separators around the empty part: "korvatine" + "_"
  // + "" + "_" + "deps".
  EXPECT_EQ((*empty)->GetBranches().Working, "korvatine__deps");

  // Working directly on the source branch is accepted only when force is given. The loop below
  // shows that either value will do: what counts is that the choice is explicit.
  auto refused = build(Value{{"owner", "acme"}, {"repository", "app"}, {"branch", "main"}, {"workingbranch", false}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unclear configuration, better safe than sorry");
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "Korvatine may be pushing unwanted changes to the branch \"main\".")) << logged;
  for (bool force : {true, false}) {
    auto ok = build(Value{{"owner", "acme"}, {"repository", "app"}, {"branch", "main"}, {"workingbranch", false},
                          {"force", force}});
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->GetBranches().Working, "main");
  }
}

TEST_F(GithubScmTest, DefaultsAndRefusals) {
  // The empty directory is passed on purpose, so that the handler has to derive a path from owner
  // and repository and create it.
  auto g = build(Value{{"owner", "acme"}, {"repository", "app"}, {"directory", ""}});
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g)->GetDirectory().ends_with("/korvatine/github/acme/app")) << (*g)->GetDirectory();
  EXPECT_TRUE(fs::is_directory((*g)->GetDirectory()));
  EXPECT_EQ((*g)->spec().User, "korvatine-bot");
  // Building the handler made this directory outside dir_, so the test removes it itself.
  fs::remove_all((*g)->GetDirectory());

  auto both = build(Value{{"owner", "acme"}, {"repository", "app"}, {"token", "x"}, {"app", Value{{"clientid", "c"}}}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "you cannot use both token and app authentication methods");
  auto missing = build(Value::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "github parameter(s) required: [owner,repository]");
  // Owner and repository become path segments of the derived directory, so names that would change
  // the path's depth or climb out of it must be refused in either position.
  for (const char* bad : {".", "..", "a/b"}) {
    EXPECT_FALSE(build(Value{{"owner", bad}, {"repository", "app"}, {"directory", ""}})) << bad;
    EXPECT_FALSE(build(Value{{"owner", "acme"}, {"repository", bad}, {"directory", ""}})) << bad;
  }
}

TEST_F(GithubScmTest, WithoutCredentialsOperationsNeedingTheTokenFail) {
  // Construction succeeds without a credential. The lack of one shows up only when an operation
  // asks for the token.
  auto g = build(Value{{"owner", "acme"}, {"repository", "app"}, {"branch", "main"}});
  ASSERT_TRUE(g);
  auto cloned = (*g)->Clone();
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().message(), "failed to get access token: no access token found");
  bool forced = true;
  EXPECT_FALSE((*g)->Push(forced));
  EXPECT_FALSE((*g)->Checkout());
  EXPECT_FALSE((*g)->IsRemoteWorkingBranchExist());
}

TEST_F(GithubScmTest, MergeAndMergeFromEnv) {
  Spec base;
  base.Force = true;
  base.Owner = "acme";
  base.Depth = 1;
  Spec other;
  // An explicit false must replace true, which works because the field is optional and "not given"
  // differs from "given as false". Depth behaves differently: the base keeps its 1 although the
  // other spec gives 5.
  other.Force = false;
  other.Depth = 5;
  other.Repository = "app";
  ASSERT_TRUE(base.Merge(other));
  EXPECT_EQ(base.Force, std::optional<bool>(false));
  EXPECT_EQ(base.Depth, std::optional<int>(1));
  EXPECT_EQ(base.Repository, "app");
  EXPECT_EQ(base.Owner, "acme");

  // A variable that is set but empty counts as not given, so Owner keeps "acme" while Repository
  // is replaced.
  env_.set("KORVATINE_SCM_X_OWNER", "");
  env_.set("KORVATINE_SCM_X_REPOSITORY", "other");
  base.MergeFromEnv("KORVATINE_SCM_X");
  EXPECT_EQ(base.Owner, "acme");
  EXPECT_EQ(base.Repository, "other");
}

TEST_F(GithubScmTest, ProcessChangedFiles) {
  fs::create_directories(dir_);
  std::ofstream(dir_ + "/a.txt") << "hello";
  std::ofstream(dir_ + "/parent") << "now a file";
  // The three paths cover the ways a changed path can look on disk: a.txt is there and becomes an
  // addition, gone.txt is absent and becomes a deletion, and parent/child.txt cannot be reached
  // because parent is now a plain file, which must count as a deletion too.
  auto changes = processChangedFiles(dir_, {"a.txt", "gone.txt", "parent/child.txt"});
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->Additions.size(), 1u);
  EXPECT_EQ(changes->Additions[0].Contents, hash::Base64Encode("hello"));
  ASSERT_EQ(changes->Deletions.size(), 2u);
  EXPECT_EQ(changes->Deletions[1].Path, "parent/child.txt");

  // The link's target exists, so the refusal comes from the path being a symlink and not from a
  // missing file.
  ASSERT_EQ(::symlink("a.txt", (dir_ + "/link").c_str()), 0);
  auto link = processChangedFiles(dir_, {"link"});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            "file \"link\" is a symlink: the GitHub API cannot commit a symlink, set commitUsingApi to false");

  // The whole message travels in the headline, blank line included, and no body is sent. An empty
  // change set still carries an additions array, while deletions are left out.
  auto input = commitOnBranchInput("acme/app", "work", "abc", "line one\n\nline two", FileChanges{});
  Value v = commitInputValue(input);
  EXPECT_EQ(v["branch"]["branchName"], "refs/heads/work");
  EXPECT_EQ(v["message"]["headline"], "line one\n\nline two");
  EXPECT_FALSE(v["message"].contains("body"));
  EXPECT_TRUE(v["fileChanges"]["additions"].is_array());
  EXPECT_FALSE(v["fileChanges"].contains("deletions"));
}

TEST_F(GithubScmTest, AutoGuessOfAGitHubOrigin) {
  std::string repo = servers_->root() + "/checkout";
  fs::create_directories(repo);
  in(repo, {"init", "-q"});
  // The origin uses the scp-like form without a scheme, and the checkout has no commit yet. The
  // guess has to cope with both.
  in(repo, {"remote", "add", "origin", "git@github.com:acme/app.git"});
  core::pipeline::scm::Config config;
  utils::gitgeneric::GoGit git;
  ASSERT_TRUE(config.AutoGuess("local", repo, repo, git));
  EXPECT_EQ(config.Kind, "github");
  Value spec = core::pipeline::scm::SpecValue(config.Spec);
  EXPECT_EQ(spec["owner"], "acme");
  EXPECT_EQ(spec["repository"], "app");
  EXPECT_EQ(spec["branch"], "main");
}

// Against the fake GitHub: API commits after a reset and after a moved branch.
class GithubApiCommitTest : public GithubScmTest {
 protected:
  void SetUp() override {
    // The fake's validator finds its modules below the real HOME, which the git fixture replaces.
    if (!std::getenv("KORVATINE_GRAPHQL_NODE_MODULES")) {
      const char* xdg = std::getenv("XDG_CACHE_HOME");
      const char* home = std::getenv("HOME");
      std::string cache = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.cache";
      env_.set("KORVATINE_GRAPHQL_NODE_MODULES", cache + "/korvatine/graphql-validator/node_modules");
    }
    GithubScmTest::SetUp();
    gh.AddToken("t0k");
    gh.ServeRepositories();
    gh.CreateRepository("acme", "app", {{"values.yaml", "tag: 1.0\n"}});
    // The token reaches the handler through the environment, not the spec, and has to equal the
    // one registered with the fake server above.
    env_.set("KORVATINE_GITHUB_TOKEN", "t0k");
  }
  // Uses EXPECT because ASSERT needs a function returning void. A null pointer means the build
  // failed. A failed clone or checkout marks the test as failed but still returns the handler.
  std::shared_ptr<Github> cloned() {
    auto g = build(Value{{"url", gh.URL()}, {"owner", "acme"}, {"repository", "app"}, {"branch", "main"},
                         {"commitusingapi", true}});
    EXPECT_TRUE(g) << (g ? "" : g.error().message());
    if (!g) return nullptr;
    auto c = (*g)->Clone();
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    auto co = (*g)->Checkout();
    EXPECT_TRUE(co) << (co ? "" : co.error().message());
    return *g;
  }
  // The vector has one element holding the complete git output, one branch per line, so callers
  // compare branches()[0] with a multi-line string.
  std::vector<std::string> branches() {
    auto out = gh.Git("acme", "app", {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
    return {out->out};
  }
  testservers::github::FakeGitHub gh;
};

TEST_F(GithubApiCommitTest, AfterAResetTheCommitGoesThroughATemporaryBranch) {
  auto g = cloned();
  ASSERT_TRUE(g);
  // The cast is to a reference, so a handler of another type throws here instead of leaving the
  // flag unset unnoticed.
  dynamic_cast<utils::gitgeneric::GoGit&>(g->gitHandler()).ForceReset = true;
  std::ofstream(dir_ + "/values.yaml") << "tag: 2.0\n";
  ASSERT_TRUE(g->Add({"values.yaml"}));
  auto committed = g->Commit({}, "update tag");
  ASSERT_TRUE(committed) << committed.error().message();
  auto remote = gh.ResolveRef("acme", "app", "refs/heads/korvatine_main_deps");
  ASSERT_TRUE(remote);
  // Equal hashes show that the commit made on the server was also brought into the clone.
  EXPECT_EQ(in(dir_, {"rev-parse", "HEAD"}), *remote);
  EXPECT_EQ(branches()[0], "korvatine_main_deps\nmain\n") << "the temporary branch is deleted";
  // The temporary branch is gone by now, so the only trace of it is in the variables of the
  // recorded requests.
  bool temporary = false;
  for (const auto& r : gh.Requests("/api/graphql"))
    temporary |= contains(r.graphqlVariables.dump(), "korvatine_main_deps-korvatine-reset-");
  EXPECT_TRUE(temporary);

  // A second commit in the same step takes the normal route.
  gh.ClearRequests();
  std::ofstream(dir_ + "/values.yaml") << "tag: 3.0\n";
  ASSERT_TRUE(g->Add({"values.yaml"}));
  ASSERT_TRUE(g->Commit({}, "update tag again"));
  for (const auto& r : gh.Requests("/api/graphql")) EXPECT_FALSE(contains(r.graphqlQuery, "createRef(")) << r.graphqlQuery;
  EXPECT_EQ(in(dir_, {"rev-parse", "HEAD"}), gh.ResolveRef("acme", "app", "refs/heads/korvatine_main_deps").value());
  // The [0] is evaluated only when the expectation fails, so the list has an element at that
  // point.
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems()[0];
}

TEST_F(GithubApiCommitTest, AMovedBranchIsRetriedAndACommitThatNeverArrivesFails) {
  auto g = cloned();
  ASSERT_TRUE(g);
  int calls = 0;
  // The first call moves the branch and then reports the mismatch, which must lead to a second
  // try. The second call answers with a hash that doesn't exist, so the pulls find nothing and
  // Commit fails with that hash in its message.
  gh.HandleMutation("createCommitOnBranch", [&](const testservers::github::GraphQLField& f,
                                                const testservers::github::GraphQLRequest&) -> Result<Value> {
    ++calls;
    std::string expected = f.args["input"]["expectedHeadOid"].get<std::string>();
    // Cuts off "refs/heads/", which is 11 characters long, because gh.Commit is given the short
    // branch name.
    std::string branch = f.args["input"]["branch"]["branchName"].get<std::string>().substr(11);
    if (calls == 1) {
      // Someone else moves the branch first.
      auto moved = gh.Commit("acme", "app", branch, {{"other.txt", "x"}}, {}, "other", expected);
      if (!moved) return fail(moved.error());
      return fail(Error("Expected branch to point to \"" + expected + "\" but it did not"));
    }
    // An answer naming a commit the repository does not have: the clone never sees it.
    return Value{{"commit", Value{{"oid", std::string(40, 'f')}, {"url", gh.URL() + "/c"}}}};
  });
  std::ofstream(dir_ + "/values.yaml") << "tag: 2.0\n";
  ASSERT_TRUE(g->Add({"values.yaml"}));
  auto st = g->Commit({}, "update tag");
  EXPECT_EQ(calls, 2);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), std::string(40, 'f'))) << st.error().message();
}

TEST_F(GithubApiCommitTest, ReadsOfThePullRequestAction) {
  auto g = build(Value{{"url", gh.URL()}, {"owner", "acme"}, {"repository", "app"}, {"branch", "main"}});
  ASSERT_TRUE(g);
  std::string head = gh.ResolveRef("acme", "app", "refs/heads/main").value();
  // The work branch points at the same commit as main, hence the status IDENTICAL below.
  ASSERT_TRUE(gh.UpdateRef("acme", "app", "refs/heads/work", head, ""));
  auto repo = (*g)->queryRepository({}, "main", "work", 0);
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->ID, "R:acme/app");
  EXPECT_EQ(repo->Owner, "acme");
  EXPECT_EQ(repo->Status, "IDENTICAL");
  EXPECT_EQ(repo->ParentID, "");
  auto ref = (*g)->GetLatestCommitHash({}, "work");
  ASSERT_TRUE(ref) << ref.error().message();
  EXPECT_EQ(ref->HeadOid, head);
  EXPECT_EQ(ref->DefaultBranchOid, head);
  // A missing branch is a normal answer with an empty HeadOid, not an error.
  auto none = (*g)->GetLatestCommitHash({}, "missing");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->HeadOid, "");

  gh.HandleQuery("user", [](const testservers::github::GraphQLField& f,
                            const testservers::github::GraphQLRequest&) -> Result<Value> {
    // The name is built from the login argument, so the check below also proves that the login
    // reached the server.
    return Value{{"id", "U_1"}, {"name", "Octo " + f.args["login"].get<std::string>()}};
  });
  auto user = getUserInfo({}, (*g)->apiClient(), "cat", 0);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->ID, "U_1");
  EXPECT_EQ(user->Name, "Octo cat");
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems()[0];
}

}  // namespace
}  // namespace korvatine::plugins::scms::github
