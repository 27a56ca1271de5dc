#pragma once
// Reading and editing MODULE.bazel files: the `bazel_dep` calls with their
// `name`, `version` and `repo_name` arguments, and a version rewrite that
// leaves every other byte of the file alone.

#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::resources::bazelmod {

/// One `bazel_dep` call.
struct BazelDep {
  std::string Name;
  std::string Version;
  std::string RepoName;
  /// Line of the call's start, from 1.
  int LineNum = 0;
  /// The whole lines the call spans, joined with "\n".
  std::string FullLine;
  /// Where the version's characters begin in FullLine; -1 without a version.
  long VersionOffset = -1;
};

/// A parsed file.
struct ModuleFile {
  std::string Content;
  /// Calls with a name, in file order.
  std::vector<BazelDep> Deps;
  /// The text split at "\n"; carriage returns stay in their line.
  std::vector<std::string> Lines;

  /// The first call whose name is `name`.
  const BazelDep* FindDepByName(const std::string& name) const;
  /// The whole new file text with the version of `name`'s call replaced.
  Result<std::string> UpdateDepVersion(const std::string& name, const std::string& newVersion) const;
};

/// Fails on a call that is never closed.
Result<ModuleFile> ParseModuleFile(const std::string& content);

}  // namespace korvatine::plugins::resources::bazelmod
