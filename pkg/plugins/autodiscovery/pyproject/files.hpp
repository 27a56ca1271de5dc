#pragma once
// What the Python project crawler reads and keeps: pyproject.toml and uv.lock
// records, PEP 735 dependency groups with their inclusions, the search for
// the uv.lock that governs a project (through uv workspaces), the registries
// whose locked versions the OSV database covers, the constraints that every
// project of one lock puts on a package, and the per-file bookkeeping of
// security mode with its end-of-file warnings. Nothing here talks to the
// network or runs a command.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"
#include "pkg/plugins/autodiscovery/pyproject/pep508.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

/// The host of the public Python package index.
inline constexpr const char* PublicIndexHost = "pypi.org";
/// The simple API of the public index, the registry uv.lock names for it.
inline const std::string PublicSimpleIndexURL = std::string("https://") + PublicIndexHost + "/simple";

/// A pyproject.toml, as far as the crawler reads it.
struct pyprojectTOML {
  struct project {
    std::string Name;
    std::vector<std::string> Dependencies;
    /// Extra name → requirements.
    std::map<std::string, std::vector<std::string>> OptionalDependencies;
  } Project;
  /// Group name as written → its value, of any type (PEP 735 expects an array).
  std::map<std::string, Value> DependencyGroups;
};

/// The `tool.uv.workspace` table of a workspace root.
struct uvWorkspace {
  struct workspace {
    std::vector<std::string> Members;
    std::vector<std::string> Exclude;
  };
  std::optional<workspace> Workspace;
};

/// One `package` entry of a uv.lock.
struct uvLockPackage {
  std::string Name;
  std::string Version;
  /// The `source` table; absent when the entry has none.
  std::optional<Value> Source;
};

/// A pyproject.toml; "parsing %q: %w" when it cannot be read or decoded.
Result<pyprojectTOML> loadPyprojectData(const std::string& path);
/// A workspace root's pyproject.toml; the same errors.
Result<uvWorkspace> loadUvWorkspace(const std::string& path);
/// The package entries of a uv.lock, in file order; the same errors.
Result<std::vector<uvLockPackage>> loadUvLockPackages(const std::string& path);

// ---------------------------------------------------------------- groups

/// PEP 735 group names: letters, digits, ".", "_" and "-", beginning and
/// ending with a letter or digit.
bool validDependencyGroupName(const std::string& name);
/// The text entries of a group, in order; `include-group` tables are left to
/// the memberships, other entries are logged and passed over.
std::vector<std::string> dependencyGroupRequirements(const Value& group);
/// Per group name as written: the normalised names of the group itself and
/// of every group that includes it, directly or through a chain, sorted.
std::map<std::string, std::vector<std::string>> dependencyGroupMemberships(
    const std::map<std::string, Value>& groups);

// ---------------------------------------------------------------- lock search

/// The directory of the uv.lock that governs the project in `directory`:
/// its own, or that of the nearest ancestor below or at `root` holding a
/// pyproject.toml whose uv workspace includes it. Empty when none.
std::string searchUvLock(const std::string& directory, const std::string& root);
/// True when the uv workspace declared in `workspaceDir`/pyproject.toml
/// includes `directory` (a member glob matches, no exclude glob does).
bool workspaceIncludes(const std::string& workspaceDir, const std::string& directory);
/// Path segments against glob segments: "*" stays within a segment, "**"
/// stands for any number of segments; a malformed glob does not match.
bool matchGlobSegments(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

/// Whether a uv.lock governs a project and whether uv can update it.
struct lockFileSupport {
  /// A uv.lock is present and the uv command is available.
  bool uv = false;
  /// A uv.lock is present.
  bool uvLock = false;
};
/// The support of `directory`, and true when the lock is present but uv is missing.
std::pair<lockFileSupport, bool> detectLockFileSupport(const std::string& directory, bool uvAvailable);

// ---------------------------------------------------------------- uv.lock

/// Surrounding blanks and every trailing "/" removed.
std::string normalizeRegistryURL(const std::string& url);
/// The public index's simple API and every mirror, normalised.
std::set<std::string> trustedRegistries(const std::vector<std::string>& mirrors);

/// Normalised package name → the versions locked for it, in lock order.
struct lockedVersions : std::map<std::string, std::vector<std::string>> {
  /// The greatest locked version of `name` that `constraint` accepts
  /// (pre-releases admitted; every version when the constraint is empty or
  /// unreadable); the first of equal versions; empty when none.
  std::string highestSatisfying(const std::string& name, const std::string& constraint) const;
};

/// What a uv.lock says.
struct lockedPackages {
  /// Packages locked from a trusted registry.
  lockedVersions versions;
  /// Normalised names whose source is no registry.
  std::set<std::string> notFromRegistry;
  /// Normalised name → registry URL as the lock writes it, for untrusted registries.
  std::map<std::string, std::string> untrustedRegistry;
  /// Packages locked from any registry.
  lockedVersions installed;
};

/// The uv.lock of `directory`, its packages sorted by how far their registry
/// is trusted.
Result<lockedPackages> loadUvLockVersions(const std::string& directory, const std::set<std::string>& trusted);

// ---------------------------------------------------------------- lock state

/// What every project of one lock directory asks of its packages.
struct lockState {
  /// Normalised name → the distinct constraints recorded, first seen first.
  std::map<std::string, std::vector<std::string>> constraints;
  /// Normalised names that already have a routine manifest.
  std::set<std::string> bumped;

  /// Records the constraints of the project's dependencies, extras and groups.
  void addConstraints(const pyprojectTOML& data);
  /// The recorded constraints of `name` that `lockedVersion` satisfies (all
  /// when it is empty or unreadable), sorted and joined with ",".
  std::string combinedConstraint(const std::string& name, const std::string& lockedVersion) const;
};

// ---------------------------------------------------------------- security mode

/// The bookkeeping of one project file in security mode.
struct vulnerabilityScan {
  /// The lock, when one was read.
  std::optional<lockedPackages> lock;
  /// Normalised name → name as written, for packages from untrusted registries.
  std::map<std::string, std::string> skippedUntrusted;
  /// Why the lock could not be read.
  std::optional<Error> lockErr;
  /// Normalised name "==" version keys that have a manifest; shared by every
  /// file of one lock directory.
  std::set<std::string>* handled = nullptr;
  /// Normalised names that got a version.
  std::set<std::string> resolved;
  /// Normalised name → name as written, for packages without a version.
  std::map<std::string, std::string> unresolved;
  /// Normalised names already reported as locked at several versions.
  std::set<std::string> forked;

  /// The installed version, or the several locked versions when the lock
  /// has more than one.
  std::pair<std::string, std::vector<std::string>> currentVersion(const pythonDependency& dep) const;
  /// True the first time the lock directory sees this name and version.
  bool claim(const pythonDependency& dep, const std::string& version);
  /// Notes a dependency that got no version, and why.
  void markUnresolved(const pythonDependency& dep, const std::string& file, const std::vector<std::string>& versions);
  /// The warning on packages from untrusted registries; empty when none.
  std::string untrustedMessage(const std::string& file) const;
  /// The warning on packages without a version; empty when none.
  std::string unresolvedMessage(const std::string& file) const;
};

/// The scan of one file; `handled` is the set of its lock directory.
vulnerabilityScan newVulnerabilityScan(const std::string& lockDir, bool lockPresent,
                                       const std::set<std::string>& trusted, std::set<std::string>* handled);

}  // namespace korvatine::plugins::autodiscovery::pyproject
