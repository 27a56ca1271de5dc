#pragma once
// The lock files of npm projects: package-lock.json, pnpm-lock.yaml and
// yarn.lock (classic and newer form). The file is searched from a package's
// directory upward; a package counts as a project of it when it is the
// file's root project, a declared workspace member or a recorded importer.
// Nothing here runs a tool or reaches a network.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::autodiscovery::npm {

/// The versions a lock file has installed.
struct lockedVersions {
  /// The lock file's path as found; empty when there is none.
  std::string lockFile;
  /// Package name → installed version.
  std::map<std::string, std::string> byName;
  /// "name@range" → installed version.
  std::map<std::string, std::string> byDescriptor;

  /// The version installed for `name` requested as `constraint`, or "".
  std::string version(const std::string& name, const std::string& constraint) const;
};

/// "project not recorded in the lock file".
inline const Error errUnknownImporter("project not recorded in the lock file");

/// (lock file path, content, project path) → the maps of the result.
using lockParser = Result<lockedVersions> (*)(const std::string& lockFile, const std::string& content,
                                              const std::string& project);

struct lockFileKind {
  const char* name;
  lockParser parse;
};

/// The lock files in the order that decides among several in one directory.
const std::vector<lockFileKind>& lockFiles();

/// The first lock file from `start` up to `stop` (only `start` itself when
/// it lies outside `stop`).
std::optional<std::pair<std::string, lockParser>> searchLockFile(const std::string& start, const std::string& stop);

/// The versions locked for the package in `packageDir`, searching no higher
/// than `searchDir`. No lock file, or one that does not record the package,
/// is an empty result.
Result<lockedVersions> loadLockedVersions(const std::string& packageDir, const std::string& searchDir);

Result<lockedVersions> parsePackageLock(const std::string& lockFile, const std::string& content,
                                        const std::string& project);
Result<lockedVersions> parsePnpmLock(const std::string& lockFile, const std::string& content,
                                     const std::string& project);
Result<lockedVersions> parseYarnLock(const std::string& lockFile, const std::string& content,
                                     const std::string& project);

/// True when the package.json in `lockDir` declares a workspace matching `project`.
bool isWorkspace(const std::string& lockDir, const std::string& project);
bool matchWorkspacePattern(const std::vector<std::string>& pattern, const std::vector<std::string>& path);
/// "name@npm:range" → "name@range"; a scope's "@" stays.
std::string normalizeYarnDescriptor(const std::string& descriptor);

/// (lock directory, prefix of lock file names seen from `packageDir`).
std::pair<std::string, std::string> lockFileLocation(const std::string& packageDir, const std::string& lockFile);

}  // namespace korvatine::plugins::autodiscovery::npm
