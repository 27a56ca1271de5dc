// The action kind table: exactly these six kinds, each for the SCM kind of
// its forge (older names in brackets):
//   azuredevops/pullrequest     bitbucket/pullrequest (bitbucket)
//   gitea/pullrequest (gitea)   github/pullrequest (github)
//   gitlab/mergerequest (gitlab) stash/pullrequest (stash)

#include "pkg/kinds/kinds.hpp"
#include "pkg/plugins/resources/azuredevops/pullrequest/pullrequest.hpp"
#include "pkg/plugins/resources/bitbucket/pullrequest/pullrequest.hpp"
#include "pkg/plugins/resources/gitea/pullrequest/pullrequest.hpp"
#include "pkg/plugins/resources/gitlab/mergerequest/mergerequest.hpp"
#include "pkg/plugins/resources/stash/pullrequest/pullrequest.hpp"
#include "pkg/plugins/scms/github/pullrequest.hpp"

namespace korvatine::kinds {

std::map<std::string, core::pipeline::action::Kind> ActionKinds() {
  return {
      {"azuredevops/pullrequest", plugins::resources::azuredevops::pullrequest::ActionKindRow()},
      {"bitbucket/pullrequest", plugins::resources::bitbucket::pullrequest::ActionKindRow()},
      {"gitea/pullrequest", plugins::resources::gitea::pullrequest::ActionKindRow()},
      {"github/pullrequest", plugins::scms::github::ActionKindRow()},
      {"gitlab/mergerequest", plugins::resources::gitlab::mergerequest::ActionKindRow()},
      {"stash/pullrequest", plugins::resources::stash::pullrequest::ActionKindRow()},
  };
}

}  // namespace korvatine::kinds
