#pragma once
// The "flux" crawler: a HelmRelease whose chart names a HelmRepository
// defined in any file below the root becomes a manifest with a `helmchart`
// source and a `yaml` target on `spec.chart.spec.version`; an OCIRepository
// with a tag becomes one that follows the artifact's tag and/or digest and
// writes `spec.ref.tag` and/or `spec.ref.digest`.
//
// Documents are read as YAML turned into JSON and decoded into records of
// the fields read, with JSON types checked, which approximates the
// published schemas: a field of the wrong type fails the document (and so
// the file, for that kind).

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

namespace korvatine::plugins::autodiscovery::flux {

struct MatchingRule {
  /// Glob over the file's path relative to the root.
  std::string Path;
  /// Repository URLs, compared exactly (empty for OCI repositories).
  std::vector<std::string> Repositories;
  /// Artifact (chart or OCI) name → version constraint.
  std::map<std::string, std::string> Artifacts;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& repository,
                       const std::string& artifact, const std::string& version) const;
};

struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, utils::docker::InlineKeyChain> Auths;
  utils::docker::RegistryMappings RegistryMappings;
  std::optional<bool> Digest;
  std::optional<bool> HelmRelease;
  std::vector<std::string> Files;
  std::optional<bool> OCIRepository;

  common::Options options() const { return common::ImageOptions(*this, Files); }
  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> defaultFluxFiles{"*.yaml", "*.yml"};

struct Metadata {
  std::string Name, Namespace;
  static const record::Fields<Metadata>& fields();
};
struct SourceRef {
  std::string Kind, Name, Namespace;
  static const record::Fields<SourceRef>& fields();
};
struct ChartTemplateSpec {
  std::string Chart, Version;
  SourceRef SourceRef_;
  static const record::Fields<ChartTemplateSpec>& fields();
};
struct ChartTemplate {
  ChartTemplateSpec Spec;
  static const record::Fields<ChartTemplate>& fields();
};
struct HelmReleaseSpec {
  std::optional<ChartTemplate> Chart;
  static const record::Fields<HelmReleaseSpec>& fields();
};
struct HelmRelease {
  std::string APIVersion, Kind;
  Metadata Meta;
  HelmReleaseSpec Spec;
  static const record::Fields<HelmRelease>& fields();
};
struct HelmRepositorySpec {
  std::string URL, Type;
  static const record::Fields<HelmRepositorySpec>& fields();
};
struct HelmRepository {
  std::string APIVersion, Kind;
  Metadata Meta;
  HelmRepositorySpec Spec;
  static const record::Fields<HelmRepository>& fields();
};
struct OCIRepositoryRef {
  std::string Tag, SemVer, Digest;
  static const record::Fields<OCIRepositoryRef>& fields();
};
struct OCIRepositorySpec {
  std::string URL;
  std::optional<OCIRepositoryRef> Ref;
  static const record::Fields<OCIRepositorySpec>& fields();
};
struct OCIRepository {
  std::string APIVersion, Kind;
  Metadata Meta;
  OCIRepositorySpec Spec;
  static const record::Fields<OCIRepository>& fields();
};

Result<std::map<size_t, HelmRelease>> loadHelmRelease(const std::string& path);
Result<std::map<size_t, OCIRepository>> loadOCIRepository(const std::string& path);
Result<std::vector<HelmRepository>> loadHelmRepositoryData(const std::string& path);

class Flux : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Flux>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                           const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

 private:
  Flux() = default;
  struct Found {
    std::vector<HelmRepository> helmRepositories;
    std::vector<common::FileAt> ociRepositoryFiles, helmReleaseFiles;
  };
  std::vector<std::string> discoverHelmreleaseManifests(const Found& found) const;
  std::vector<std::string> discoverOCIRepositoryManifests(const Found& found) const;

  Spec spec_;
  common::Crawl crawl_;
  bool helmRelease_ = true, ociRepository_ = true;
};

}  // namespace korvatine::plugins::autodiscovery::flux
