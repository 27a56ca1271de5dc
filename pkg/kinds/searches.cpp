// The searchers of the search SCM kinds: "githubsearch" (replacement
// "github"), "gitlabsearch" ("gitlab") and "azuredevopssearch" ("azuredevops").

#include "pkg/kinds/kinds.hpp"
#include "pkg/plugins/scms/azuredevopssearch/azuredevopssearch.hpp"
#include "pkg/plugins/scms/githubsearch/githubsearch.hpp"
#include "pkg/plugins/scms/gitlabsearch/gitlabsearch.hpp"

namespace korvatine::kinds {

namespace {

using core::engine::ScmSearch;
using core::engine::SearchKind;

// A search S (New from a spec value, ScmsGenerator giving forge specs F)
// expanding into SCMs of kind `replacement`.
template <class S, class F>
class forgeSearch : public ScmSearch {
 public:
  // Takes ownership of the search, which lives as long as this wrapper.
  explicit forgeSearch(std::unique_ptr<S> search) : search_(std::move(search)) {}
  // The resource context goes unused: the search runs with a default http::Context. A failed
  // search returns its error without a partial list.
  Result<std::vector<record::Any>> ScmsGenerator(const core::pipeline::resource::Context&) override {
    auto specs = search_->ScmsGenerator(http::Context{});
    if (!specs) return fail(specs.error());
    std::vector<record::Any> out;
    // Each spec is moved into a type-erased record, so `specs` must not be read afterwards.
    for (auto& s : *specs) out.push_back(record::Any::of(std::move(s)));
    return out;
  }

 private:
  std::unique_ptr<S> search_;
};

// F must be the spec type of the `replacement` kind: for "githubsearch" that is "github" with
// github::Spec.
template <class S, class F>
SearchKind forgeSearchKind(std::string replacement, std::pair<std::string, std::string> (*repository)(const F&)) {
  SearchKind row;
  row.Replacement = std::move(replacement);
  // Captures nothing, so the row can build searches long after this function has returned.
  row.New = [](const record::Any& spec) -> Result<std::unique_ptr<ScmSearch>> {
    auto search = S::New(core::pipeline::scm::SpecValue(spec));
    if (!search) return fail(search.error());
    return std::unique_ptr<ScmSearch>(std::make_unique<forgeSearch<S, F>>(std::move(*search)));
  };
  // The function pointer is captured by value because the row outlives this call. A record that
  // holds another type than F gives a pair of empty strings, not an error.
  row.Repository = [repository](const record::Any& spec) {
    if (const auto* s = spec.as<F>()) return repository(*s);
    return std::pair<std::string, std::string>{};
  };
  return row;
}

std::pair<std::string, std::string> githubRepository(const plugins::scms::github::Spec& s) {
  return {s.Owner, s.Repository};
}
std::pair<std::string, std::string> gitlabRepository(const plugins::scms::gitlab::Spec& s) {
  return {s.Owner, s.Repository};
}
// The first half of the pair is the project here, not an owner, and both halves come from the
// nested ClientSpec.
std::pair<std::string, std::string> azureRepository(const plugins::scms::azuredevops::Spec& s) {
  return {s.ClientSpec.Project, s.ClientSpec.Repository};
}

}  // namespace

// Builds a new map on each call.
std::map<std::string, SearchKind> SearchKinds() {
  namespace scms = plugins::scms;
  return {
      {"azuredevopssearch", forgeSearchKind<scms::azuredevopssearch::AzureDevOpsSearch, scms::azuredevops::Spec>("azuredevops", azureRepository)},
      {"githubsearch", forgeSearchKind<scms::githubsearch::GitHubSearch, scms::github::Spec>("github", githubRepository)},
      {"gitlabsearch", forgeSearchKind<scms::gitlabsearch::GitLabSearch, scms::gitlab::Spec>("gitlab", gitlabRepository)},
  };
}

}  // namespace korvatine::kinds
