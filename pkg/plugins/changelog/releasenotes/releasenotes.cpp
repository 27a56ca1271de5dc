#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"

#include "lib/strings/strings.hpp"

namespace korvatine::plugins::changelog::releasenotes {

std::optional<std::pair<std::string, std::string>> GitHubRepository(const std::string& hostAndPath) {
  auto parts = strings::Split(hostAndPath, "/");
  if (parts.size() < 3 || parts[0] != PublicGitHubHost) return std::nullopt;
  return std::pair{parts[1], parts[2]};
}

Searches Default() {
  Searches s;
  s.GitHub = [](const std::string&, const std::string&, const std::string&,
                const std::string&) -> Result<core::result::Changelogs> { return core::result::Changelogs{}; };
  s.Gitea = [](const std::string&, const std::string&, const std::string&) -> std::optional<core::result::Changelogs> {
    return std::nullopt;
  };
  return s;
}

}  // namespace korvatine::plugins::changelog::releasenotes
