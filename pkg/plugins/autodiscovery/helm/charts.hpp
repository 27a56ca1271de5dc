#pragma once
// What the crawlers of chart references (helmfile, argocd, rancher/fleet)
// share with the helm crawler: the rules over path, repository and chart,
// and the source of a generated `helmchart` manifest.

#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

namespace korvatine::plugins::autodiscovery::helm {

/// One `ignore` or `only` rule; every field it sets must hold.
struct ChartRule {
  /// Glob over the file's path relative to the root.
  std::string Path;
  /// Repository URLs, compared exactly.
  std::vector<std::string> Repositories;
  /// Chart name → version constraint (empty: every version).
  std::map<std::string, std::string> Charts;

  static const record::Fields<ChartRule>& fields();
};

struct ChartRules : std::vector<ChartRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& repository,
                       const std::string& chart, const std::string& version) const;
};

/// The `sources` of a chart-reference manifest: one source keyed
/// SourceIDKey (fields SourceName, SourceKind, ChartName), its `url` the
/// field `urlField`, its `token` (and, with `userAndPassword`, `username` and
/// `password`) when set, and common::VersionFilterTemplate("Source").
std::string ChartSourceTemplate(std::string_view urlField, bool userAndPassword);

/// The pattern of a generated source for the version `current`: "*"
/// without a given `versionfilter`, else its greater-than pattern ("*" when
/// that cannot be built).
std::string ChartFilterPattern(const common::Crawl& crawl, const std::string& current);

}  // namespace korvatine::plugins::autodiscovery::helm
