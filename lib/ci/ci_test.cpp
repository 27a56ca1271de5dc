/*
 * Runs the engine detection and the link building under made-up environments. An Env object sets
 * the variables for one scope and clears them at its end, so cases do not affect one another, even
 * when the tests themselves run inside a CI job.
 */
#include "lib/ci/ci.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace korvatine::ci {
namespace {

// Holds every variable that the engines read. One added there must be added here too, or a value
// from the real environment could reach a test.
const char* kVars[] = {"JENKINS_URL", "BUILD_URL", "GITLAB_CI", "CI_SERVER_URL", "CI_PROJECT_PATH", "CI_JOB_ID",
                       "CI_DEBUG_TRACE", "GITEA_ACTIONS", "GITHUB_ACTION", "GITHUB_SERVER_URL", "GITHUB_REPOSITORY",
                       "GITHUB_RUN_NUMBER", "GITHUB_RUN_ID", "ACTIONS_RUNNER_DEBUG", "ACTIONS_STEP_DEBUG"};

using Vars = std::map<std::string, std::string>;

// Sets exactly the given variables for one test and restores a clean slate.
class Env {
 public:
  // Clearing first removes what the surrounding process had set. The environment is shared by the
  // whole process, so two Env objects must not overlap: the end of one wipes the other's
  // variables.
  explicit Env(const std::map<std::string, std::string>& vars) {
    clear();
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~Env() { clear(); }

 private:
  static void clear() {
    for (const char* v : kVars) unsetenv(v);
  }
};

TEST(CI, DetectionOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string name;  // empty: no engine
  };
  std::vector<Case> cases = {
      {{}, ""},
      {{{"JENKINS_URL", "j"}, {"GITHUB_ACTION", "a"}}, "Jenkins pipeline link"},
      {{{"GITEA_ACTIONS", "true"}, {"GITHUB_ACTION", "a"}}, "Gitea Actions workflow link"},
      {{{"GITLAB_CI", "yes"}}, "GitLab CI pipeline link"},
      {{{"GITLAB_CI", ""}}, ""},
      {{{"GITHUB_ACTION", "run"}}, "GitHub Action workflow link"},
  };
  for (const auto& c : cases) {
    // Destroyed at the end of each round, before the next case sets its own.
    Env e(c.env);
    auto engine = New();
    if (c.name.empty()) {
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error().message(), "unknown CI Engine");
    } else {
      ASSERT_TRUE(engine.has_value());
      EXPECT_EQ((*engine)->Name(), c.name);
    }
  }
}

TEST(CI, JobAddressesAndDebug) {
  {
    // The %2F in the server address must come out unchanged, as the link is joined from plain text
    // without encoding or decoding.
    Env e(Vars{{"GITEA_ACTIONS", "1"}, {"GITHUB_ACTION", "a"}, {"GITHUB_SERVER_URL", "https://g.example/%2F"},
           {"GITHUB_REPOSITORY", "o/r"}, {"GITHUB_RUN_NUMBER", "7"}, {"ACTIONS_STEP_DEBUG", "true"}});
    auto engine = New();
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ((*engine)->URL(), "https://g.example/%2F/o/r/actions/runs/7?by_index=1");
    EXPECT_TRUE((*engine)->IsDebug());
  }
  {
    Env e(Vars{{"GITLAB_CI", "true"}, {"CI_SERVER_URL", "https://gl"}, {"CI_PROJECT_PATH", "g/p"}, {"CI_JOB_ID", "9"},
           {"CI_DEBUG_TRACE", "TRUE"}});
    auto engine = New();
    EXPECT_EQ((*engine)->URL(), "https://gl/g/p/-/jobs/9");
    // "TRUE" is not the exact lower-case "true" that turns debug mode on.
    EXPECT_FALSE((*engine)->IsDebug());
  }
  {
    Env e(Vars{{"JENKINS_URL", "j"}});
    EXPECT_EQ((*New())->URL(), "");
  }
}

}  // namespace
}  // namespace korvatine::ci
