/*
 * Picks a CI engine from marker variables in the environment and builds the job's link from
 * further variables. New only chooses the class; the engines hold no state and read the
 * environment when asked, so a later change of a variable shows in the next call.
 */
#include "lib/ci/ci.hpp"

#include <cstdlib>

namespace korvatine::ci {

namespace {
// Unset and empty variables both give an empty text, so an empty marker does not select an engine.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
// The match is exact: "TRUE" or "1" does not count.
bool envTrue(const char* name) { return env(name) == "true"; }
bool actionsDebug() { return envTrue("ACTIONS_RUNNER_DEBUG") || envTrue("ACTIONS_STEP_DEBUG"); }
}  // namespace

bool Jenkins::IsDebug() const { return false; }
std::string Jenkins::Name() const { return "Jenkins pipeline link"; }
std::string Jenkins::URL() const { return env("BUILD_URL"); }

bool GitLabCi::IsDebug() const { return envTrue("CI_DEBUG_TRACE"); }
std::string GitLabCi::Name() const { return "GitLab CI pipeline link"; }
std::string GitLabCi::URL() const {
  return env("CI_SERVER_URL") + "/" + env("CI_PROJECT_PATH") + "/-/jobs/" + env("CI_JOB_ID");
}

bool GiteaActions::IsDebug() const { return actionsDebug(); }
std::string GiteaActions::Name() const { return "Gitea Actions workflow link"; }
// The link carries the run number, not the run id, so by_index=1 goes with it: number 7 ends in
// /actions/runs/7?by_index=1.
std::string GiteaActions::URL() const {
  return env("GITHUB_SERVER_URL") + "/" + env("GITHUB_REPOSITORY") + "/actions/runs/" + env("GITHUB_RUN_NUMBER") +
         "?by_index=1";
}

bool GitHubActions::IsDebug() const { return actionsDebug(); }
std::string GitHubActions::Name() const { return "GitHub Action workflow link"; }
std::string GitHubActions::URL() const {
  return env("GITHUB_SERVER_URL") + "/" + env("GITHUB_REPOSITORY") + "/actions/runs/" + env("GITHUB_RUN_ID");
}

Result<std::shared_ptr<CIEngine>> New() {
  // Gitea runners also set the GitHub variables, so Gitea is asked first.
  if (!env("JENKINS_URL").empty()) return std::make_shared<Jenkins>();
  if (!env("GITLAB_CI").empty()) return std::make_shared<GitLabCi>();
  if (!env("GITEA_ACTIONS").empty()) return std::make_shared<GiteaActions>();
  if (!env("GITHUB_ACTION").empty()) return std::make_shared<GitHubActions>();
  return fail("unknown CI Engine");
}

}  // namespace korvatine::ci
