#pragma once
// The "argocd" crawler: every chart source of an Argo CD Application or
// ApplicationSet (`source`, `sources`, and both inside the application
// template) becomes a manifest with a `helmchart` source, `yaml` conditions
// on the chart name and repository, and a `yaml` target on the source's
// `targetRevision`.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/autodiscovery/helm/charts.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::argocd {

using MatchingRule = helm::ChartRule;
using MatchingRules = helm::ChartRules;

struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, utils::docker::InlineKeyChain> Auths;

  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> ArgoCDFilePatterns{"*.yaml", "*.yml"};

struct ApplicationSourceSpec {
  std::string RepoURL, TargetRevision, Chart, Ref;
  bool IsZero() const { return RepoURL.empty() || TargetRevision.empty() || Chart.empty(); }
  static const record::Fields<ApplicationSourceSpec>& fields();
};

struct ApplicationSources {
  ApplicationSourceSpec Source;
  std::vector<ApplicationSourceSpec> Sources;
  static const record::Fields<ApplicationSources>& fields();
};

struct ApplicationTemplate {
  ApplicationSources Spec;
  static const record::Fields<ApplicationTemplate>& fields();
};

struct ApplicationSpec {
  ApplicationSourceSpec Source;
  std::vector<ApplicationSourceSpec> Sources;
  ApplicationTemplate Template;
  static const record::Fields<ApplicationSpec>& fields();
};

struct ArgoCDApplicationSpec {
  std::string APIVersion, Kind;
  ApplicationSpec Spec;
  static const record::Fields<ArgoCDApplicationSpec>& fields();
};

/// The documents that hold a chart source or a source list, by index.
Result<std::map<size_t, ArgoCDApplicationSpec>> readManifest(const std::string& path);

/// `repoURL` with a scheme as it stands; without one, behind "oci://".
Result<std::string> determineChartRepository(const std::string& repoURL);

class ArgoCD : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<ArgoCD>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                             const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

 private:
  ArgoCD() = default;
  Result<std::optional<std::string>> generateManifestBySource(const ApplicationSourceSpec& source,
                                                              const std::string& relFile,
                                                              const std::string& targetKey, size_t document) const;

  Spec spec_;
  common::Crawl crawl_;
};

}  // namespace korvatine::plugins::autodiscovery::argocd
