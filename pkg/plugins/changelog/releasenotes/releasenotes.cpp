/*
 * Splits repository addresses into owner and repository, and builds the default searches, whose
 * GitHub one makes a new Changelog object per call, so calls share no state through it.
 */
#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"

#include "lib/strings/strings.hpp"
#include "pkg/plugins/changelog/github/v3/v3.hpp"

namespace korvatine::plugins::changelog::releasenotes {

std::optional<std::pair<std::string, std::string>> GitHubRepository(const std::string& hostAndPath) {
  auto parts = strings::Split(hostAndPath, "/");
  if (parts.size() < 3 || parts[0] != PublicGitHubHost) return std::nullopt;
  return std::pair{parts[1], parts[2]};
}

Searches Default() {
  Searches s;
  s.GitHub = [](const std::string& owner, const std::string& repository, const std::string& from,
                const std::string& to) -> Result<core::result::Changelogs> {
    github::v3::Changelog c;
    c.Owner = owner;
    c.Repository = repository;
    return c.Search(from, to);
  };
  s.Gitea = [](const std::string&, const std::string&, const std::string&) -> std::optional<core::result::Changelogs> {
    return std::nullopt;
  };
  return s;
}

}  // namespace korvatine::plugins::changelog::releasenotes
