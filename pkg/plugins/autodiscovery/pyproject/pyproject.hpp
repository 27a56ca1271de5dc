#pragma once
// The "pyproject" crawler: every requirement of the pyproject.toml files below
// its root (project dependencies, extras, PEP 735 dependency groups) becomes
// a manifest. In routine mode a `pypi` source follows the newest release the
// constraints allow (by default only releases at least seven days old); with
// `vulnerability` set, a `vulnerability/osv` source and condition move the
// installed version to the lowest one without known vulnerabilities. When a
// uv.lock governs the project and `uv` is available, a `shell` target runs
// `uv lock --upgrade-package` in the lock's directory; projects sharing one
// lock (a uv workspace) get one manifest per package.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/autodiscovery/pyproject/files.hpp"
#include "pkg/plugins/utils/vulnerability/vulnerability.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the pyproject.toml path relative to the root.
  std::string Path;
  /// Package name → PEP 440 specifiers (empty: any version).
  std::map<std::string, std::string> Packages;
  /// Globs over the dependency groups a requirement belongs to.
  std::vector<std::string> DependencyGroups;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  /// Package names and group globs in PEP 503 form.
  MatchingRules normalized() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relativeFile, const std::string& name,
                       const std::string& version, const std::vector<std::string>& memberGroups) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Index written as `url` into every routine source.
  std::string IndexURL;
  std::optional<core::age::AutodiscoverySpec> Age;
  /// When present: security mode.
  std::optional<utils::vulnerability::Spec> Vulnerability;
  /// Registries mirroring the public index (security mode).
  std::vector<std::string> PyPIMirrors;

  static const record::Fields<Spec>& fields();
};

/// One list of requirements of a file.
struct dependencyList {
  std::vector<std::string> requirements;
  std::string extra;
  /// The group's name as written.
  std::string group;
  /// For a group, the normalised names of the groups it belongs to.
  std::vector<std::string> memberGroups;

  /// "group:<name>" for a group, else the extra (maybe empty).
  std::string label() const { return group.empty() ? extra : "group:" + group; }
};

/// What the requirements of one project file share.
struct discoveredFile {
  std::string relativeFile;
  std::string projectName;
  /// The lock directory relative to the root ("." for the root itself).
  std::string workdir;
  lockFileSupport lockSupport;
  /// Security mode only.
  std::optional<vulnerabilityScan> scan;
  /// Routine mode with a readable uv.lock.
  std::optional<lockedVersions> installed;
  lockState* lock = nullptr;

  /// The highest locked version the dependency's constraint accepts, or its exact pin.
  std::string installedVersion(const pythonDependency& dep) const;
};

class Pyproject : public core::pipeline::autodiscovery::Crawler {
 public:
  /// `runner` runs the `uv --version` probe (tests); none: the process runner.
  static Result<std::unique_ptr<Pyproject>> New(const Value& spec, const std::string& rootDir,
                                                const std::string& scmID, const std::string& actionID,
                                                std::shared_ptr<process::Runner> runner = nullptr);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return rootDir_; }
  const core::versionfilter::Filter& versionFilter() const { return versionFilter_; }
  const core::age::AutodiscoverySpec& ageFilter() const { return ageFilter_; }
  bool uvAvailable() const { return uvAvailable_; }
  const std::set<std::string>& trusted() const { return trustedRegistries_; }

 private:
  Pyproject() = default;
  Result<std::vector<std::string>> discoverDependencyManifests() const;
  void processDependencies(discoveredFile& file, const dependencyList& list, std::vector<std::string>& out) const;
  bool isSelected(const discoveredFile& file, const dependencyList& list, const pythonDependency& dep,
                  const std::string& version) const;
  std::optional<std::string> routineManifest(discoveredFile& file, const dependencyList& list,
                                             const pythonDependency& dep) const;
  std::optional<Value> buildTemplateParams(const discoveredFile& file, const pythonDependency& dep,
                                           const std::string& label) const;
  std::optional<core::versionfilter::Filter> routineVersionFilter(const discoveredFile& file,
                                                             const pythonDependency& dep) const;
  std::optional<std::string> securityManifest(discoveredFile& file, const dependencyList& list,
                                              const pythonDependency& dep) const;
  Value securityTemplateParams(const discoveredFile& file, const pythonDependency& dep,
                               const std::string& version) const;

  Spec spec_;
  std::string rootDir_;
  std::string actionID_;
  std::string scmID_;
  core::versionfilter::Filter versionFilter_;
  bool versionFilterSet_ = false;
  bool uvAvailable_ = false;
  core::age::AutodiscoverySpec ageFilter_;
  std::set<std::string> trustedRegistries_;
};

/// The pyproject.toml files below `directory` (virtual environments, caches,
/// .git and node_modules not entered), in walk order.
Result<std::vector<std::string>> findPyprojectFiles(const std::string& directory);

}  // namespace korvatine::plugins::autodiscovery::pyproject
