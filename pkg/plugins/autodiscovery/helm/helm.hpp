#pragma once
// The "helm" crawler: every dependency a chart file lists with a remote
// repository becomes a manifest with a `helmchart` source and target (the
// target bumps the chart's own version too), and every image a chart's
// values file declares under `image` or `images` becomes a manifest with a
// `dockerimage` and/or `dockerdigest` source and a `helmchart` target.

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
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::helm {

/// One `ignore` or `only` rule; every field it sets must hold.
struct MatchingRule {
  /// Glob over the chart directory relative to the root.
  std::string Path;
  /// Dependency name → version constraint (empty: every version).
  std::map<std::string, std::string> Dependencies;
  /// Image name (registry included) → tag constraint.
  std::map<std::string, std::string> Containers;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& chartDir, const std::string& depName,
                       const std::string& depVersion, const std::string& image, const std::string& tag) const;
};

struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, utils::docker::InlineKeyChain> Auths;
  utils::docker::RegistryMappings RegistryMappings;
  std::optional<bool> Digest;
  bool IgnoreContainer = false;
  bool IgnoreChartDependency = false;
  bool SkipPackaging = false;
  std::string VersionIncrement;

  common::Options options() const { return common::ImageOptions(*this); }
  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> ChartValidFiles{"Chart.yaml", "Chart.yml"};
inline const std::vector<std::string> ValuesFiles{"values.yaml", "values.yml"};

struct dependency {
  std::string name;
  std::string repository;
  std::string version;
};

struct chartMetadata {
  std::string name;
  std::vector<dependency> dependencies;
};

struct imageData {
  std::string registry;
  std::string repository;
  /// The repository as written, which its condition expects.
  std::string writtenRepository;
  std::string tag;
  std::string yamlRegistryPath;
  std::string yamlRepositoryPath;
  std::string yamlTagPath;
};

/// The chart file's name and dependencies.
Result<chartMetadata> getChartMetadata(const std::string& path);
/// The images of a values file (`image`, then `images` in byte order of
/// their keys), cleaned; an `images` entry without tag is left out.
Result<std::vector<imageData>> getValuesFileContent(const std::string& path);
/// The directory holds a chart file.
bool isChartRootDirectory(const std::string& path);

class Helm : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Helm>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                           const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Helm() = default;
  Result<std::vector<std::string>> discoverHelmDependenciesManifests() const;
  Result<std::vector<std::string>> discoverHelmContainerManifests() const;
  std::optional<std::string> dependencyManifest(const common::FileAt& at, const std::string& chartDir,
                                                const dependency& dep, size_t index) const;
  std::optional<std::string> imageManifest(const common::FileAt& at, const std::string& chartDir,
                                           const imageData& image) const;

  Spec spec_;
  common::Crawl crawl_;
};

}  // namespace korvatine::plugins::autodiscovery::helm
