#pragma once
// The "helmfile" crawler: every release of a helmfile that names a chart of
// a repository the same document declares, with a version, becomes a
// manifest with a `helmchart` source, a `yaml` condition that the release
// still names that chart and a `yaml` target on the release's version.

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

namespace korvatine::plugins::autodiscovery::helmfile {

using MatchingRule = helm::ChartRule;
using MatchingRules = helm::ChartRules;

struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, utils::docker::InlineKeyChain> Auths;

  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> DefaultFilePattern{"*.yaml", "*.yml"};

struct repository {
  std::string name, url;
  bool oci = false;
  std::string username, password;
};

struct release {
  std::string name, chart, version;
};

struct helmfileMetadata {
  std::string name;
  std::vector<repository> repositories;
  std::vector<release> releases;
};

/// The first YAML document of the file.
Result<helmfileMetadata> getHelmfileMetadata(const std::string& path);

class Helmfile : public core::pipeline::autodiscovery::Crawler {
 public:
  /// An option key the crawler does not have: "invalid spec: %w".
  static Result<std::unique_ptr<Helmfile>> New(const Value& spec, const std::string& rootDir,
                                               const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

 private:
  Helmfile() = default;
  std::optional<std::string> releaseManifest(const common::FileAt& at, const helmfileMetadata& file,
                                             const release& rel, size_t index) const;

  Spec spec_;
  common::Crawl crawl_;
};

}  // namespace korvatine::plugins::autodiscovery::helmfile
