#pragma once
// The "dockercompose" crawler: the image of every service of the compose
// files below its root becomes a manifest with a `dockerimage` source for the
// newest tag (and a `dockerdigest` source when digests are on), a mirror
// condition when a registry mapping sends the lookup upstream, and a `yaml`
// target that writes the image back at `$.services.<name>.image`.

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
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::dockercompose {

/// One `ignore` or `only` rule; a field is compared only when the rule sets
/// it and the service has a value for it.
struct MatchingRule {
  /// Platform architectures, compared exactly with the service's.
  std::vector<std::string> Archs;
  /// Glob over the compose file's path relative to the root.
  std::string Path;
  /// Service names, compared exactly.
  std::vector<std::string> Services;
  /// Prefixes of the image reference as written.
  std::vector<std::string> Images;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& service,
                      const std::string& image, const std::string& arch) const;
};

/// The crawler's options.
using Spec = common::ImageSpec<MatchingRules>;

/// The default file patterns.
inline const std::vector<std::string> DefaultFilePattern{"docker-compose*.y*ml", "compose*.y*ml"};

/// What the crawler reads of a service.
struct dockerComposeServiceSpec {
  std::string Image;
  std::string Platform;
};

struct dockerComposeService {
  std::string Name;
  dockerComposeServiceSpec Spec;
};

class DockerCompose : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<DockerCompose>> New(const Value& spec, const std::string& rootDir,
                                                    const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  DockerCompose() = default;
  Result<std::vector<std::string>> discoverDockerComposeImageManifests() const;
  /// The manifest of one service; none when it is passed over.
  std::optional<std::string> serviceManifest(const common::FileAt& at, const dockerComposeService& service) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The services of the file's first YAML document, by name in byte order.
Result<std::vector<dockerComposeService>> getDockerComposeSpecFromFile(const std::string& path);

/// The architecture of a platform text: the second of two or three parts.
std::string platformArchitecture(const std::string& platform);

}  // namespace korvatine::plugins::autodiscovery::dockercompose
