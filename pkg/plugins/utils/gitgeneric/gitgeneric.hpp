#pragma once
// Questions about local git repositories, asked of the `git` program: where a
// repository's root is and which remotes it has. The program runs with an
// argument vector and an environment of our making (no inherited GIT_*
// variables, never a prompt), so no path or URL is ever read by a shell.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::utils::gitgeneric {

/// The local git operations a manifest document relies on.
class GitHandler {
 public:
  virtual ~GitHandler() = default;
  /// Remote name to the remote's first address, for the repository holding
  /// `directory` (the directory itself or its nearest parent repository).
  /// Remotes without an address are left out.
  virtual Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) = 0;
};

/// The git handler that drives the `git` program.
class GoGit : public GitHandler {
 public:
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) override;
};

/// The first directory, walking up from `directory` itself, that holds a
/// ".git" entry; false when the walk reaches the file-system root or the
/// user's home directory (neither is examined).
std::pair<std::string, bool> RepositoryRoot(const std::string& directory);

/// What one run of the `git` program gave.
struct GitOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// Runs `git` with `args` (no shell) in a controlled environment: the
/// process's variables without any GIT_* one, plus GIT_TERMINAL_PROMPT=0 and
/// LC_ALL=C. Fails only when the program cannot be started.
Result<GitOutput> runGit(const std::vector<std::string>& args);

}  // namespace korvatine::plugins::utils::gitgeneric
