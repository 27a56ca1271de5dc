#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"

namespace korvatine::plugins::changelog::releasenotes {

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
