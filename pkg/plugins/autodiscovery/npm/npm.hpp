#pragma once
// The "npm" crawler: every dependency and dev dependency of the package.json
// files below its root becomes a manifest. It follows the newest acceptable
// release from an npm registry, or, with `vulnerability` set, moves the
// installed version to the lowest one without known vulnerabilities. The
// change edits package.json, or, when a lock file exists and its tool runs
// here, runs npm, yarn or pnpm to update the lock file with it.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/autodiscovery/npm/lockfile.hpp"
#include "pkg/plugins/utils/vulnerability/vulnerability.hpp"

namespace korvatine::plugins::autodiscovery::npm {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the package.json path relative to the root.
  std::string Path;
  /// Package name → version constraint (empty: any).
  std::map<std::string, std::string> Packages;
  /// When set, whether the dependency's value must carry a constraint.
  std::optional<bool> HasVersionConstraint;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& name,
                       const std::string& value) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  std::optional<bool> IgnoreVersionConstraints;
  bool AllowDeprecatedVersion = false;
  std::string NpmrcPath;
  std::string URL;
  std::string RegistryToken;
  std::optional<core::age::AutodiscoverySpec> Age;
  std::optional<utils::vulnerability::Spec> Vulnerability;

  static const record::Fields<Spec>& fields();
  /// The combinations security mode refuses.
  Status validateVulnerability() const;
};

/// What the crawler reads of a package.json.
struct packageJsonData {
  std::string Name;
  std::string Version;
  std::map<std::string, std::string> Dependencies;
  std::map<std::string, std::string> DevDependencies;
};

class Tools;

class Npm : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Npm>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const std::string& rootDir() const { return rootDir_; }
  const core::age::AutodiscoverySpec& ageFilter() const { return ageFilter_; }

  /// (kind, pattern, regex) of the routine source of one dependency.
  std::tuple<std::string, std::string, std::string> routineVersionFilter(const std::string& name,
                                                                         const std::string& value,
                                                                         const std::string& relPath, bool hasConstraint,
                                                                         const lockedVersions& locked) const;
  /// `pattern` bounded below by `version` as the age window asks.
  std::string lowerBound(const std::string& pattern, const std::string& version) const;

 private:
  Npm() = default;
  Result<std::vector<std::string>> discoverDependencyManifests() const;
  void discoverFile(const std::string& path, const std::string& searchDir, Tools& tools,
                    std::vector<std::string>& manifests) const;
  bool security() const { return spec_.Vulnerability.has_value(); }
  void reportUnresolvedDependencies(std::vector<std::string> names, const std::string& relPath,
                                    const lockedVersions& locked) const;

  std::string actionID_;
  Spec spec_;
  std::string rootDir_;
  std::string scmID_;
  core::versionfilter::Filter versionFilter_;
  bool ignoreVersionConstraint_ = false;
  std::string npmrcPath_;
  std::string url_;
  std::string registryToken_;
  core::age::AutodiscoverySpec ageFilter_;
};

/// The package.json files below `directory`, node_modules never entered.
Result<std::vector<std::string>> searchPackageJsonFiles(const std::string& directory);
Result<packageJsonData> loadPackageJsonData(const std::string& path);

bool isVersionConstraintSupported(const std::string& name, const std::string& value);
bool isVersionConstraintSpecified(const std::string& name, const std::string& value);
bool satisfiesConstraint(const std::string& constraint, const std::string& version);
Result<std::string> convertSemverVersionConstraintToVersion(const std::string& constraint);

/// The lock-file tools as one crawl finds them: each tool on PATH is asked
/// for its version at most once, and the notes about dry runs are given once.
class Tools {
 public:
  /// `tool --version` exits 0.
  bool installed(const std::string& tool);
  /// npm 8.0.0 or later, which updates yarn.lock files too.
  bool npmUpdatesYarn();
  /// True the first time only for `tool`: its dry-run note is still to be given.
  bool firstDryRunNote(const std::string& tool) { return noted_.insert(tool).second; }

 private:
  struct Probe {
    bool ok = false;
    std::string out, err;
  };
  const Probe& probe(const std::string& tool);
  std::map<std::string, Probe> probes_;
  std::set<std::string> noted_;
};

/// Which lock-file tools to use for the lock directory, or skip the file.
struct lockFileSupport {
  bool yarn = false, pnpm = false, npm = false, skip = false;
};
lockFileSupport detectLockFileSupport(const std::string& lockDir, Tools& tools);
/// The shell command updating `name` with `tool` ("npm", "yarn", "pnpm").
std::string getTargetCommand(const std::string& tool, const std::string& name, bool exact, Tools& tools);

}  // namespace korvatine::plugins::autodiscovery::npm
