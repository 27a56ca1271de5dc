#pragma once
// The "terraform" crawler: every provider pinned in the .terraform.lock.hcl
// files below its root becomes a manifest with a `terraform/registry` source
// for the provider's newest version and a `terraform/lock` target that
// rewrites the provider's lock entry for a list of platforms.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

namespace korvatine::plugins::autodiscovery::terraform {

/// The base name of the lock files.
inline constexpr std::string_view kLockFileName = ".terraform.lock.hcl";

/// The platforms kept when `platforms` is not set.
inline const std::vector<std::string> kDefaultPlatforms{"linux_amd64", "linux_arm64", "darwin_amd64", "darwin_arm64"};

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the lock file's path relative to the root.
  std::string Path;
  /// Provider address, as the lock file's label writes it → version constraint (empty: any version).
  std::map<std::string, std::string> Providers;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& provider,
                       const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Platforms whose hashes the generated lock targets keep.
  std::vector<std::string> Platforms;

  static const record::Fields<Spec>& fields();
};

class Terraform : public core::pipeline::autodiscovery::Crawler {
 public:
  /// Never fails for a missing root directory: the crawler then finds nothing but the walk's error.
  static Result<std::unique_ptr<Terraform>> New(const Value& spec, const std::string& rootDir,
                                                const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const Spec& spec() const { return spec_; }
  const std::string& rootDir() const { return root_.rootDir; }
  const core::versionfilter::Filter& versionFilter() const { return root_.versionFilter; }

  /// The manifest of one provider of a lock file.
  Result<std::string> getTerraformManifest(const std::string& relPath, const std::string& provider,
                                           const std::string& pattern) const;

 private:
  Terraform() = default;
  Result<std::vector<std::string>> discoverTerraformProvidersManifests() const;

  Spec spec_;
  common::RootSettings root_;
};

/// Every entry named .terraform.lock.hcl below `root`, hidden directories included, in walk order.
Result<std::vector<std::string>> searchTerraformLockFiles(const std::string& root);
/// Provider address → locked version, of the top-level `provider` blocks of a lock file.
Result<std::map<std::string, std::string>> getTerraformLockContent(const std::string& path);

}  // namespace korvatine::plugins::autodiscovery::terraform
