#include "pkg/kinds/kinds.hpp"

#include <memory>
#include <mutex>

#include "pkg/core/pipeline/kindtable.hpp"
#include "pkg/core/pipeline/scm/gitremotes.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::kinds {

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    namespace pipeline = core::pipeline;
    pipeline::kindTable<pipeline::resource::Kind>().Install(ResourceKinds());
    pipeline::kindTable<pipeline::scm::Kind>().Install(ScmKinds());
    pipeline::kindTable<pipeline::action::Kind>().Install(ActionKinds());
    pipeline::autodiscovery::InstallKinds(CrawlerKinds());
    core::engine::InstallSearchKinds(SearchKinds());
    pipeline::scm::InstallGitRemotes([] { return std::make_shared<plugins::utils::gitgeneric::GoGit>(); });
  });
}

}  // namespace korvatine::kinds
