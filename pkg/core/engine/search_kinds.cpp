// The searchers of the search SCM kinds. Each forge integration adds its row
// here when it lands: "githubsearch" (replacement "github"), "gitlabsearch"
// ("gitlab") and "azuredevopssearch" ("azuredevops").

#include "pkg/core/engine/search.hpp"

namespace korvatine::core::engine {

std::map<std::string, SearchKind> builtinSearchKinds() { return {}; }

}  // namespace korvatine::core::engine
