#pragma once
// The dependency update of a chart directory: every dependency that the
// chart declares (Chart.yaml, or requirements.yaml for apiVersion v1) is
// resolved on its repository's fresh index (or on the tags of an OCI
// registry, or on a chart directory for "file://"), its archive is fetched
// into charts/, and the lock file is written again. The work happens in a
// temporary directory: charts/ and the lock change only once every
// dependency was fetched.

#include <functional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"

namespace korvatine::plugins::resources::helm::dependency {

/// The chart tooling's settings as its users set them.
struct Settings {
  /// repositories.yaml: the named repositories and their credentials.
  std::string RepositoryConfig;
  /// Where fetched repository indexes are kept.
  std::string RepositoryCache;
  /// The OCI registry credentials (a container client config.json).
  std::string RegistryConfig;
  /// More progress lines.
  bool Debug = false;

  /// HELM_REPOSITORY_CONFIG, HELM_REPOSITORY_CACHE, HELM_REGISTRY_CONFIG and
  /// HELM_DEBUG, by default below $XDG_CONFIG_HOME/helm and $XDG_CACHE_HOME/helm
  /// ($HOME/.config and $HOME/.cache when those are unset).
  static Settings FromEnv(const std::function<std::string(const std::string&)>& getenv = {});
};

/// One declared dependency, or one entry of a lock file.
struct Dependency {
  std::string Name;
  std::string Version;
  std::string Repository;
  std::string Condition;
  std::vector<std::string> Tags;
  bool Enabled = false;
  Value ImportValues;
  std::string Alias;

  static const record::Fields<Dependency>& fields();
};

/// A lock file (Chart.lock or requirements.lock).
struct Lock {
  std::string Generated;
  std::string Digest;
  std::vector<Dependency> Dependencies;

  static const record::Fields<Lock>& fields();
};

/// One entry of repositories.yaml.
struct RepositoryEntry {
  std::string Name;
  std::string URL;
  std::string Username;
  std::string Password;

  static const record::Fields<RepositoryEntry>& fields();
};

struct RepositoryFile {
  std::string APIVersion;
  std::vector<RepositoryEntry> Repositories;

  static const record::Fields<RepositoryFile>& fields();
};

/// "sha256:" and the hex SHA-256 of the JSON text of [declared, locked].
std::string Digest(const std::vector<Dependency>& declared, const std::vector<Dependency>& locked);

/// Refreshes the dependencies of the chart in `chartDirectory`, writing
/// progress lines to `out`.
Status Update(const std::string& chartDirectory, const Settings& settings, std::string& out);

}  // namespace korvatine::plugins::resources::helm::dependency
