#pragma once
// The "dockerfile" crawler: the base image of every FROM instruction of the
// Dockerfiles below its root (with the ARG defaults that give its parts)
// becomes a manifest with a `dockerimage` source for the newest tag (and a
// `dockerdigest` source when digests are on), a mirror condition when a
// registry mapping sends the lookup upstream, and a `dockerfile` target that
// rewrites the FROM line, or the ARG line that holds the whole tag.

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
#include "pkg/plugins/resources/dockerfile/simpletextparser/keywords/keywords.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::dockerfile {

namespace keywords = resources::dockerfile::simpletextparser::keywords;

/// One `ignore` or `only` rule; every field it sets is compared, also when
/// the instruction has no value for it.
struct MatchingRule {
  /// Whole `--platform` values, compared exactly (no flag: the empty platform).
  std::vector<std::string> Archs;
  /// Glob over the Dockerfile's path relative to the root.
  std::string Path;
  /// Image names (without tag and digest), compared exactly.
  std::vector<std::string> Images;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& image,
                      const std::string& platform) const;
};

/// The crawler's options.
using Spec = common::ImageSpec<MatchingRules>;

/// The default file patterns.
inline const std::vector<std::string> DefaultFileMatch{"Dockerfile", "Dockerfile.*"};

/// The ARG instructions of a file by name; a later one wins.
using ArgMap = std::map<std::string, keywords::SimpleTokens>;

class Dockerfile : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Dockerfile>> New(const Value& spec, const std::string& rootDir,
                                                 const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const common::Crawl& settings() const { return crawl_; }

  /// The manifest of one FROM instruction; none when it is passed over.
  Result<std::optional<std::string>> generateManifest(const MatchingRules& builtin, const common::FileAt& at,
                                                      const keywords::FromToken& from, const ArgMap& args) const;

 private:
  Dockerfile() = default;
  Result<std::vector<std::string>> discoverDockerfileManifests() const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The FROM tokens (stages built on earlier stages left out) and the ARG map of a text.
Result<std::pair<std::vector<keywords::FromToken>, ArgMap>> searchInstructions(const std::string& content);
/// The same for a file.
Result<std::pair<std::vector<keywords::FromToken>, ArgMap>> parseDockerfile(const std::string& path);

/// The built-in rule applied before the user's: FROM scratch is no image.
const MatchingRules& scratchIgnore();

}  // namespace korvatine::plugins::autodiscovery::dockerfile
