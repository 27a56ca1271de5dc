#pragma once
// What core asks of the local git layer, which lives above it (with the git
// SCM) and is installed at start: the remotes of a clone on disk.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::core::pipeline::scm {

/// The remotes of a clone on disk, as the guess of an SCM and the local
/// checkout read them.
class GitRemotes {
 public:
  virtual ~GitRemotes() = default;
  /// Remote name to the remote's first address, for the repository holding
  /// `directory` (the directory itself or its nearest parent repository).
  /// Remotes without an address are left out.
  virtual Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) = 0;
};

/// The local git layer's GitRemotes, from the maker InstallGitRemotes set.
std::shared_ptr<GitRemotes> NewGitRemotes();
/// Sets the maker of NewGitRemotes (the kind tables do, at start).
void InstallGitRemotes(std::function<std::shared_ptr<GitRemotes>()> make);

}  // namespace korvatine::core::pipeline::scm
