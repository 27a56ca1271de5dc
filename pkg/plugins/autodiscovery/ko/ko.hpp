#pragma once
// The "ko" crawler: the default base image and the base-image overrides of
// the .ko.yaml files below the root each become a manifest that follows the
// image in its registry and writes it back at its key of the file.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"

namespace korvatine::plugins::autodiscovery::ko {

using MatchingRule = containerimage::MatchingRule;
using MatchingRules = containerimage::MatchingRules;
using Spec = containerimage::Spec;

inline const std::vector<std::string> DefaultKoFiles{".ko.yaml"};

/// What is read of a ko file; every other key is ignored.
struct koSpec {
  std::string DefaultBaseImage;
  /// Import path → image, in byte order of the import path.
  std::map<std::string, std::string> BaseImageOverrides;
  static const record::Fields<koSpec>& fields();
};

class Ko : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Ko>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                         const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Ko() = default;
  Result<std::vector<std::string>> discoverContainerManifests() const;
  void generateContainerManifest(const std::string& key, const std::string& image, const common::FileAt& at,
                                 std::vector<std::string>& out) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The first YAML document of a ko file.
Result<koSpec> getKoManifestData(const std::string& path);

}  // namespace korvatine::plugins::autodiscovery::ko
