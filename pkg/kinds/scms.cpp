// The SCM kind table: "git", "github", "gitea", "stash", "gitlab",
// "bitbucket", "azuredevops", and the search kinds "githubsearch",
// "gitlabsearch", "azuredevopssearch" (rows without a constructor).

#include "pkg/kinds/kinds.hpp"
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

namespace korvatine::kinds {

namespace {

/// The row of a search kind: no constructor (the engine expands it), S its settings record.
template <class S>
core::pipeline::scm::Kind searchRow() {
  return core::pipeline::scm::Kind{{}, [] { return record::Any::of(S{}); }, {}};
}

}  // namespace

std::map<std::string, core::pipeline::scm::Kind> ScmKinds() {
  namespace scms = plugins::scms;
  return {
      {"azuredevops", scms::azuredevops::KindRow()},
      {"azuredevopssearch", searchRow<scms::azuredevopssearch::Spec>()},
      {"bitbucket", scms::bitbucket::KindRow()},
      {"git", scms::git::KindRow()},
      {"gitea", scms::gitea::KindRow()},
      {"github", scms::github::KindRow()},
      {"githubsearch", searchRow<scms::githubsearch::Spec>()},
      {"gitlab", scms::gitlab::KindRow()},
      {"gitlabsearch", searchRow<scms::gitlabsearch::Spec>()},
      {"stash", scms::stash::KindRow()},
  };
}

}  // namespace korvatine::kinds
