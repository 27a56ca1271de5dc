#pragma once
// The "kubernetes" and "prow" crawlers: the images of the containers in the
// YAML documents below the root (the six container lists of a Kubernetes
// object's `spec`, or the containers of Prow jobs) each become a manifest
// that follows the image in its registry and writes it back at the
// container's `image` key of that document.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"

namespace korvatine::plugins::autodiscovery::kubernetes {

using MatchingRule = containerimage::MatchingRule;
using MatchingRules = containerimage::MatchingRules;
using Spec = containerimage::Spec;

inline const std::vector<std::string> DefaultKubernetesFiles{"*.yaml", "*.yml"};
inline constexpr const char* FlavorKubernetes = "kubernetes";
inline constexpr const char* FlavorProw = "prow";

// What is read of a document; every other key is ignored.
struct containerSpec {
  std::string Name;
  std::string Image;
  static const record::Fields<containerSpec>& fields();
};

struct templateSpec {
  std::vector<containerSpec> InitContainers;
  std::vector<containerSpec> Containers;
  static const record::Fields<templateSpec>& fields();
};

struct podControllerSpec {
  templateSpec Spec;
  std::string Name;
  static const record::Fields<podControllerSpec>& fields();
};

struct jobTemplateInner {
  podControllerSpec Template;
  static const record::Fields<jobTemplateInner>& fields();
};

struct jobTemplateSpec {
  jobTemplateInner Spec;
  static const record::Fields<jobTemplateSpec>& fields();
};

struct podTemplateSpec {
  std::vector<containerSpec> InitContainers;
  std::vector<containerSpec> Containers;
  podControllerSpec Template;
  jobTemplateSpec JobTemplate;
  static const record::Fields<podTemplateSpec>& fields();
};

struct kubernetesFlavorManifestSpec {
  std::string ApiVersion;
  std::string Kind;
  podTemplateSpec Spec;
  static const record::Fields<kubernetesFlavorManifestSpec>& fields();
};

struct prowFlavorManifestSpec {
  /// Repository → jobs, in byte order of the repository.
  std::map<std::string, std::vector<podControllerSpec>> Presubmits;
  std::map<std::string, std::vector<podControllerSpec>> Postsubmits;
  std::vector<podControllerSpec> Periodics;
  static const record::Fields<prowFlavorManifestSpec>& fields();
};

class Kubernetes : public core::pipeline::autodiscovery::Crawler {
 public:
  /// `flavor` is FlavorKubernetes or FlavorProw.
  static Result<std::unique_ptr<Kubernetes>> New(const Value& spec, const std::string& rootDir,
                                                 const std::string& scmID, const std::string& actionID,
                                                 const std::string& flavor);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }
  const std::string& flavor() const { return flavor_; }

 private:
  Kubernetes() = default;
  Result<std::vector<std::string>> discoverContainerManifests() const;
  std::vector<std::string> discoverKubernetesManifest(const common::FileAt& at) const;
  std::vector<std::string> discoverProwManifest(const common::FileAt& at) const;
  /// Appends the manifest of one container to `out`, logging what is passed over.
  void generateContainerManifest(const containerimage::Item& item, std::vector<std::string>& out) const;

  Spec spec_;
  common::Crawl crawl_;
  std::string flavor_;
};

/// The documents of a file by position (empty ones left out); the first
/// that does not decode fails the file: "parsing yaml file %q: %w".
template <class R>
Result<std::map<size_t, R>> getManifestData(const std::string& path, const std::string& label);

}  // namespace korvatine::plugins::autodiscovery::kubernetes
