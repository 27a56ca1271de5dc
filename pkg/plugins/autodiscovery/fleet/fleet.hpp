#pragma once
// The "rancher/fleet" crawler: every Fleet bundle (fleet.yaml, fleet.yml)
// that deploys a chart from a chart repository becomes a manifest with a
// `helmchart` source, `yaml` conditions on `helm.chart` and `helm.repo`, and
// a `yaml` target on `helm.version`.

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

namespace korvatine::plugins::autodiscovery::fleet {

using MatchingRule = helm::ChartRule;
using MatchingRules = helm::ChartRules;

/// Credentials of a chart repository: only a token.
struct auth {
  std::string Token;
  static const record::Fields<auth>& fields();
};

struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, auth> Auths;

  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> FleetBundleFiles{"fleet.yaml", "fleet.yml"};

struct fleetHelmData {
  std::string Chart, Repo, Version;
  static const record::Fields<fleetHelmData>& fields();
};
struct fleetMetadata {
  fleetHelmData Helm;
  static const record::Fields<fleetMetadata>& fields();
};

/// The first YAML document of a bundle file.
Result<fleetMetadata> getFleetBundleData(const std::string& path);

class Fleet : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Fleet>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

 private:
  Fleet() = default;
  std::optional<std::string> bundleManifest(const common::FileAt& at, const fleetMetadata& bundle) const;

  Spec spec_;
  common::Crawl crawl_;
};

}  // namespace korvatine::plugins::autodiscovery::fleet
