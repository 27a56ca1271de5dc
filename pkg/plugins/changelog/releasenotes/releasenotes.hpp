#pragma once
// The repository release-notes searches that package resources ask before
// falling back to their registry's own notes: the GitHub releases of an
// owner/repository, and the releases of a repository on a Gitea-family host.
// Resources hold a copy of these functions, so tests hand them fakes.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "lib/errors/errors.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::changelog::releasenotes {

/// The public GitHub host, as repository addresses name it.
inline constexpr const char* PublicGitHubHost = "github.com";

/// The GitHub releases of owner/repository from one version to another (the
/// public service, a token from the environment when one is set).
using GitHubSearch = std::function<Result<core::result::Changelogs>(
    const std::string& owner, const std::string& repository, const std::string& from, const std::string& to)>;

/// The releases of a repository reference (URL, "git+" URL, scp-like form)
/// on a known Gitea-family host; none for other hosts or when nothing is found.
using RepositorySearch = std::function<std::optional<core::result::Changelogs>(
    const std::string& reference, const std::string& from, const std::string& to)>;

struct Searches {
  GitHubSearch GitHub;
  RepositorySearch Gitea;
};

/// The owner and repository of "github.com/<owner>/<repository>[/...]"
/// (the host as the first part, exactly); none for other texts.
std::optional<std::pair<std::string, std::string>> GitHubRepository(const std::string& hostAndPath);

/// The searches resources start with: GitHub's REST releases; until the
/// Gitea-family lookup is linked in here, Gitea answers none.
Searches Default();

}  // namespace korvatine::plugins::changelog::releasenotes
