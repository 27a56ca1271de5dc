#pragma once
// The "korvatine" crawler: every policy reference in the `policies` of the
// program's own compose files below its root becomes a manifest that looks up
// the policy's newest version (`dockerimage`) and its digest (`dockerdigest`)
// and writes the pinned reference back into that entry (`yaml`).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/compose/spec.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::korvatine {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the compose file's path relative to the root.
  std::string Path;
  /// Policy name → version constraint (empty: any version).
  std::map<std::string, std::string> Policies;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& policy,
                       const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Base-name globs of the compose files; empty: DefaultFiles.
  std::vector<std::string> Files;
  /// Registry credentials: accepted and kept, never written into a generated
  /// manifest nor logged.
  std::map<std::string, utils::docker::InlineKeyChain> Auths;

  /// The shared keys, for NewCrawl.
  common::Options options() const {
    return common::Options{.RootDir = RootDir, .VersionFilter = VersionFilter, .FileMatch = Files};
  }
  static const record::Fields<Spec>& fields();
};

/// The compose file names, the deprecated one first.
const std::vector<std::string>& DefaultFiles();

class Korvatine : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Korvatine>> New(const Value& spec, const std::string& rootDir,
                                                const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Korvatine() = default;
  Result<std::vector<std::string>> discoverKorvatinePolicyManifests() const;
  std::optional<std::string> policyManifest(const std::string& relPath, const std::string& dirName, size_t index,
                                            const std::string& name, const std::string& version) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The entries below `searchRoot` whose base name matches a pattern, once per
/// matching pattern, in walk order.
Result<std::vector<std::string>> searchKorvatineComposeFiles(const std::string& searchRoot,
                                                             const std::vector<std::string>& patterns);
/// The compose file decoded; none for an empty file.
Result<std::optional<core::compose::Spec>> getComposeFileMetadata(const std::string& path);

struct PolicyName {
  std::string name;
  std::string version;
};
/// The name and version of a policy reference (a digest after "@" dropped).
Result<PolicyName> getPolicyName(const std::string& reference);

}  // namespace korvatine::plugins::autodiscovery::korvatine
