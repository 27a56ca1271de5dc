#pragma once
// The "cargo" crawler: every dependency of the Cargo.toml files below its
// root (the dependency, build and dev tables of a crate, the workspace tables
// of a workspace root, and the crates its `members` name) that is pinned to a
// version becomes a manifest. A `cargopackage` source follows the newest
// version from the crate's registry, a `toml` source reads the pinned one, a
// `shell` condition goes on only when they differ. The target rewrites the
// TOML key, or runs `cargo upgrade` when that subcommand answers; a Cargo.lock
// is brought along with `cargo update --precise`.

#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/cargo/cargo.hpp"
#include "pkg/plugins/utils/filequery/filequery.hpp"

namespace korvatine::plugins::autodiscovery::cargo {

/// The file names the walk looks for.
inline const std::vector<std::string> ValidFiles = {"Cargo.toml"};

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the Cargo.toml path relative to the root.
  std::string Path;
  /// Crate name → version constraint (empty: any version).
  std::map<std::string, std::string> Crates;
  /// Registry names; "" stands for the default registry.
  std::vector<std::string> Registries;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& registry,
                       const std::string& crate, const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Settings of the registries that dependencies name in their `registry` key.
  std::map<std::string, utils::cargo::Registry> Registries;

  static const record::Fields<Spec>& fields();
};

/// One entry of a dependency table.
struct crateDependency {
  std::string Name;
  std::string Registry;
  /// The version requirement as written.
  std::string Version;
  /// A bare version string rather than a table with `version`.
  bool Inlined = false;
};

/// One crate as read from one Cargo.toml.
struct crateMetadata {
  std::string Name;
  std::string CargoFile;
  std::string CargoLockFile;
  bool Workspace = false;
  std::vector<crateMetadata> WorkspaceMembers;
  std::vector<crateDependency> WorkspaceDependencies, WorkspaceBuildDependencies, WorkspaceDevDependencies;
  std::vector<crateDependency> Dependencies, BuildDependencies, DevDependencies;
};

/// A dependency table: its key in queries and generated keys, its label in names.
struct dependencyTable {
  const char* key;
  const char* label;
  std::vector<crateDependency> crateMetadata::*list;
};
/// The six tables in the order they are processed.
const std::vector<dependencyTable>& dependencyTables();

/// The Cargo.toml files below `directory`, in walk order; a directory holding
/// one is not walked further.
Result<std::vector<std::string>> findCargoFiles(const std::string& directory,
                                                const std::vector<std::string>& fileNames);
/// The entries of the table `tableKey` ("dependencies", "workspace.dependencies", ...)
/// that pin a registry version; an error when there is no such table.
Result<std::vector<crateDependency>> getDependencies(const utils::filequery::FileContent& file,
                                                     const std::string& tableKey);
/// The crate of `directory`/Cargo.toml with its workspace members.
Result<crateMetadata> getCrateMetadata(const std::string& directory);

class Cargo : public core::pipeline::autodiscovery::Crawler {
 public:
  /// `runner` runs the tool probes (tests); none: the process runner.
  static Result<std::unique_ptr<Cargo>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID,
                                            std::shared_ptr<process::Runner> runner = nullptr);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return rootDir_; }
  const core::versionfilter::Filter& versionFilter() const { return versionFilter_; }
  bool cargoAvailable() const { return probes().cargo; }
  bool cargoUpgradeAvailable() const { return probes().upgrade; }

 private:
  Cargo() = default;
  Result<std::vector<std::string>> discoverCargoDependenciesManifests() const;
  void processCrateMetadata(std::vector<std::string>& manifests, const crateMetadata& crate) const;
  void processDependencies(std::vector<std::string>& manifests, const crateMetadata& crate,
                           const std::vector<crateDependency>& deps, const std::string& tableKey,
                           const std::string& label) const;
  Result<std::string> generateManifest(const crateMetadata& crate, const crateDependency& dep,
                                       const std::string& tableKey, const std::string& label) const;
  std::string sourceVersionPattern(const crateDependency& dep) const;

  Spec spec_;
  std::string rootDir_;
  std::string actionID_;
  std::string scmID_;
  core::versionfilter::Filter versionFilter_;
  struct Probes {
    bool cargo = false;
    bool upgrade = false;
  };
  // Run on the first crate that needs them, once per crawler: a tree without
  // crates starts no `cargo`.
  const Probes& probes() const;
  std::shared_ptr<process::Runner> runner_;
  mutable std::optional<Probes> probes_;
};

}  // namespace korvatine::plugins::autodiscovery::cargo
