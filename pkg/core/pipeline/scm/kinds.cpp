// The SCM kind table. Each SCM kind adds its row here when it lands: "git",
// "github", "gitea", "stash", "gitlab", "bitbucket", "azuredevops", and the
// search kinds "githubsearch", "gitlabsearch", "azuredevopssearch" (rows
// without a constructor).

#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/azuredevops/azuredevops.hpp"
#include "pkg/plugins/scms/azuredevopssearch/azuredevopssearch.hpp"
#include "pkg/plugins/scms/bitbucket/bitbucket.hpp"
#include "pkg/plugins/scms/git/git.hpp"
#include "pkg/plugins/scms/gitea/gitea.hpp"
#include "pkg/plugins/scms/github/github.hpp"
#include "pkg/plugins/scms/githubsearch/githubsearch.hpp"
#include "pkg/plugins/scms/gitlab/gitlab.hpp"
#include "pkg/plugins/scms/gitlabsearch/gitlabsearch.hpp"
#include "pkg/plugins/scms/stash/stash.hpp"

namespace korvatine::core::pipeline::scm {

const std::map<std::string, Kind>& builtinKinds() {
  static const std::map<std::string, Kind> rows{
      {"azuredevops", plugins::scms::azuredevops::KindRow()},
      {"azuredevopssearch", Kind{{}, [] { return record::Any::of(plugins::scms::azuredevopssearch::Spec{}); }, {}}},
      {"bitbucket", plugins::scms::bitbucket::KindRow()},
      {"git", plugins::scms::git::KindRow()},
      {"gitea", plugins::scms::gitea::KindRow()},
      {"github", plugins::scms::github::KindRow()},
      {"githubsearch", Kind{{}, [] { return record::Any::of(plugins::scms::githubsearch::Spec{}); }, {}}},
      {"gitlab", plugins::scms::gitlab::KindRow()},
      {"gitlabsearch", Kind{{}, [] { return record::Any::of(plugins::scms::gitlabsearch::Spec{}); }, {}}},
      {"stash", plugins::scms::stash::KindRow()},
  };
  return rows;
}

}  // namespace korvatine::core::pipeline::scm
