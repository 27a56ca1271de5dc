#include "pkg/core/pipeline/scm/scm.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::scm {
namespace {

// Stands in for the git layer.
struct FakeGit : GitRemotes {
  Result<std::map<std::string, std::string>> answer = std::map<std::string, std::string>{};
  std::string asked;
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) override {
    asked = directory;
    return answer;
  }
};

// A `Spec` record like those of the git and GitHub kinds.
struct GuessSpec : GuessedSpec {
  std::string Owner, Repository, URL, Branch, Directory, Token;
  std::string kind;

  static const record::Fields<GuessSpec>& fields() {
    using record::field;
    static const record::Fields<GuessSpec> f{
        field("Owner", &GuessSpec::Owner).omitEmpty(),           field("Repository", &GuessSpec::Repository).omitEmpty(),
        field("URL", &GuessSpec::URL).omitEmpty(),               field("Branch", &GuessSpec::Branch).omitEmpty(),
        field("Directory", &GuessSpec::Directory).omitEmpty(),   field("Token", &GuessSpec::Token).omitEmpty(),
    };
    return f;
  }
  void MergeFromEnv(const std::string& prefix) override {
    auto take = [&](const char* name, std::string& fieldValue) {
      const char* v = std::getenv((prefix + "_" + name).c_str());
      if (v && *v) fieldValue = v;
    };
    take("BRANCH", Branch);
    take("OWNER", Owner);
    take("TOKEN", Token);
  }
  Status Merge(const GuessedSpec& other) override {
    auto* o = dynamic_cast<const GuessSpec*>(&other);
    if (!o) return fail("unknown spec type");
    for (auto [mine, theirs] : {std::pair{&Owner, &o->Owner}, {&Repository, &o->Repository}, {&URL, &o->URL},
                                {&Branch, &o->Branch}, {&Directory, &o->Directory}, {&Token, &o->Token}})
      if (!theirs->empty()) *mine = *theirs;
    return {};
  }
  record::Any ToAny() const override { return record::Any::of(*this); }
};

Kind guessKind(const std::string& name) {
  Kind k;
  k.New = [name](const Value& spec, const std::string& id) -> Result<std::shared_ptr<ScmHandler>> {
    auto h = std::make_shared<FakeHandler>();
    h->url = spec.value("url", "");
    h->branches.Working = name + "_" + id;
    return std::shared_ptr<ScmHandler>(h);
  };
  k.ZeroSpec = [] { return record::Any::of(GuessSpec{}); };
  k.Guess = [name](const Value& spec) -> Result<std::unique_ptr<GuessedSpec>> {
    auto g = std::make_unique<GuessSpec>();
    if (auto st = record::decode(spec, *g); !st) return fail(st.error());
    g->kind = name;
    return std::unique_ptr<GuessedSpec>(std::move(g));
  };
  return k;
}

class ScmTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    unregister_.push_back(RegisterKind("git", guessKind("git")));
    unregister_.push_back(RegisterKind("github", guessKind("github")));
    Kind search;
    search.ZeroSpec = [] { return record::Any(Value::object()); };
    unregister_.push_back(RegisterKind("githubsearch", search));
  }
  void TearDown() override {
    for (auto& u : unregister_) u();
    CapturedLogTest::TearDown();
    unsetenv("KORVATINE_SCM_LOCAL_BRANCH");
  }
  std::vector<std::function<void()>> unregister_;
};

TEST_F(ScmTest, Validate) {
  struct Case {
    Config c;
    std::string want;
  } cases[] = {
      {{"git", record::Any(), true}, "wrong scm configuration: specified value for 'kind' found while SCM is disabled"},
      {{"", Value::object({{"a", 1}}), true},
       "wrong scm configuration: specified value for 'spec' found while SCM is disabled"},
      {{"", record::Any(), false},
       "wrong scm configuration: missing value for parameter 'kind',missing value for parameter 'spec'"},
      {{"", record::Any(), true}, ""},
      {{"git", Value::object(), false}, ""},
  };
  for (const auto& c : cases) {
    auto st = c.c.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
      EXPECT_TRUE(st.error().is(ErrWrongConfig));
    }
  }
  take();
  Config upper{"Git", Value::object(), false};
  EXPECT_TRUE(upper.Validate());
  EXPECT_EQ(upper.Kind, "Git");
  EXPECT_EQ(take(), "WARNING: The specified value for the parameter 'kind' (\"Git\") should be lowercase\n");
}

TEST_F(ScmTest, GenerateSCM) {
  auto upper = New({"Git", Value::object(), false}, "p1");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message(), "scm of kind \"Git\" is not supported");

  auto disabled = New({"", record::Any(), true}, "p1");
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->Handler, nullptr);

  auto search = New({"githubsearch", Value::object(), false}, "p1");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->Handler, nullptr);

  auto git = New({"git", Value::object({{"url", "https://x/y"}}), false}, "p1");
  ASSERT_TRUE(git);
  ASSERT_NE(git->Handler, nullptr);
  EXPECT_EQ(git->Handler->GetURL(), "https://x/y");
  EXPECT_EQ(git->Handler->GetBranches().Working, "git_p1");
  EXPECT_EQ(git->PipelineID, "p1");

  // Settings held as a record reach the constructor with its manifest keys.
  GuessSpec rec;
  rec.URL = "https://rec/x";
  auto fromRecord = New({"git", record::Any::of(rec), false}, "p2");
  ASSERT_TRUE(fromRecord);
  EXPECT_EQ(fromRecord->Handler->GetURL(), "https://rec/x");

  Error boom("constructor refused");
  Kind failing;
  failing.New = [boom](const Value&, const std::string&) -> Result<std::shared_ptr<ScmHandler>> { return fail(boom); };
  auto undo = RegisterKind("failing", failing);
  auto refused = New({"failing", Value::object(), false}, "p1");
  undo();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == boom);
}

TEST_F(ScmTest, AutoGuessGitHubShortForm) {
  FakeGit git;
  git.answer = std::map<std::string, std::string>{{"origin", "git@github.com:owner/repo.git"}};
  Config c;
  ASSERT_TRUE(c.AutoGuess("local", "/m", "", git));
  EXPECT_EQ(git.asked, "/m");
  EXPECT_EQ(c.Kind, "github");
  const GuessSpec* s = c.Spec.as<GuessSpec>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, "github");
  EXPECT_EQ(s->Owner, "owner");
  EXPECT_EQ(s->Repository, "repo");
  EXPECT_EQ(s->Branch, "main");
  EXPECT_EQ(s->Directory, "");

  setenv("KORVATINE_SCM_LOCAL_BRANCH", "dev", 1);
  Config overridden;
  ASSERT_TRUE(overridden.AutoGuess("local", "/m", "/checkout", git));
  EXPECT_EQ(overridden.Spec.as<GuessSpec>()->Branch, "dev");
  EXPECT_EQ(overridden.Spec.as<GuessSpec>()->Directory, "/checkout");
}

TEST_F(ScmTest, AutoGuessOtherHostsAreGit) {
  FakeGit git;
  git.answer = std::map<std::string, std::string>{{"origin", "https://user:secret@gitlab.example.com/g/r.git"},
                                                  {"up", "https://other.example.com/x"}};
  Config c;
  ASSERT_TRUE(c.AutoGuess("local", "/m", "", git));
  EXPECT_EQ(c.Kind, "git");
  EXPECT_EQ(c.Spec.as<GuessSpec>()->URL, "https://user:secret@gitlab.example.com/g/r.git");
  EXPECT_EQ(c.Spec.as<GuessSpec>()->Branch, "main");
  std::string logged = take();
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  EXPECT_NE(logged.find("DEBUG: Found the following remotes in /m: map[origin:https://****:****@gitlab.example.com"),
            std::string::npos)
      << logged;
}

TEST_F(ScmTest, AutoGuessMergesAGenericSpec) {
  FakeGit git;
  git.answer = std::map<std::string, std::string>{{"origin", "https://github.com/owner/repo"}};
  Config c;
  c.Spec = Value::object({{"BRANCH", "release"}, {"token", "t0k"}});
  ASSERT_TRUE(c.AutoGuess("local", "/m", "", git));
  EXPECT_EQ(c.Kind, "github");
  const GuessSpec* s = c.Spec.as<GuessSpec>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Owner, "owner");
  EXPECT_EQ(s->Repository, "repo");
  EXPECT_EQ(s->Branch, "release");
  EXPECT_EQ(s->Token, "t0k");

  Config otherKind{"gitlab", Value::object({{"branch", "x"}}), false};
  auto st = otherKind.AutoGuess("local", "/m", "", git);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "the SCM discovered in the directory \"/m\" has a different type ('github') than the specified SCM "
            "configuration \"local\"");
  Config notAMap;
  notAMap.Spec = Value("text");
  EXPECT_FALSE(notAMap.AutoGuess("local", "/m", "", git));
}

TEST_F(ScmTest, AutoGuessFailures) {
  FakeGit git;
  git.answer = std::map<std::string, std::string>{{"upstream", "https://github.com/o/r"}};
  Config c;
  auto st = c.AutoGuess("local", "/m", "", git);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no remote named 'origin' could be found in the repository /m");

  Error broken("opening \"/m\" git directory: nope");
  git.answer = fail(broken);
  auto passed = c.AutoGuess("local", "/m", "", git);
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error() == broken);

  git.answer = std::map<std::string, std::string>{{"origin", "git@github.com:repo"}};
  auto shortURL = c.AutoGuess("local", "/m", "", git);
  ASSERT_FALSE(shortURL);
  EXPECT_EQ(shortURL.error().message(), "unable to parse the following GitHub remote URL: [git@github.com repo]");
}

}  // namespace
}  // namespace korvatine::core::pipeline::scm
