#pragma once
// Search SCMs: SCM entries that stand for every repository a forge search
// finds. The engine expands a document holding one into one document per
// repository and branch found, before any pipeline exists. Each search kind
// registers its searcher here; a search kind without one cannot be expanded.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/context.hpp"

namespace korvatine::core::engine {

/// One search, built from the entry's spec.
class ScmSearch {
 public:
  virtual ~ScmSearch() = default;
  /// SCM settings of the forge kind, one per repository and branch found.
  virtual Result<std::vector<record::Any>> ScmsGenerator(const pipeline::resource::Context& ctx) = 0;
};

/// One search kind.
struct SearchKind {
  /// The forge SCM kind the found settings are of ("github" for "githubsearch").
  std::string Replacement;
  /// Builds the search from the entry's spec.
  std::function<Result<std::unique_ptr<ScmSearch>>(const record::Any& spec)> New;
  /// The two parts naming a found repository in the log ("owner", "repository").
  std::function<std::pair<std::string, std::string>(const record::Any& spec)> Repository;
};

/// The search kinds, in kind order: "azuredevopssearch", "githubsearch", "gitlabsearch".
const std::vector<std::string>& SearchKindNames();
/// The searcher of `kind`, if one is there.
std::optional<SearchKind> FindSearchKind(const std::string& kind);
/// Sets the searchers of the search kinds (pkg/kinds does, once, at start).
void InstallSearchKinds(std::map<std::string, SearchKind> rows);
/// Registers the searcher of a search kind until the returned function is called.
std::function<void()> RegisterSearchKind(const std::string& kind, SearchKind row);

}  // namespace korvatine::core::engine
