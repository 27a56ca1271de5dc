// The SCM kind table. Each SCM kind adds its row here when it lands: "git",
// "github", "gitea", "stash", "gitlab", "bitbucket", "azuredevops", and the
// search kinds "githubsearch", "gitlabsearch", "azuredevopssearch" (rows
// without a constructor).

#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::core::pipeline::scm {

const std::map<std::string, Kind>& builtinKinds() {
  static const std::map<std::string, Kind> rows{
      {"git", plugins::scms::git::KindRow()},
  };
  return rows;
}

}  // namespace korvatine::core::pipeline::scm
