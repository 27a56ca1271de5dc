#pragma once
// The forge of an action's host: its kind ("github", "gitea" or "forgejo")
// and an access token, from the crawler's `credentials` setting, a few
// well-known public hosts and the environment. A host that is none of these
// is reported as unknown, so that no token of another forge is sent to it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

inline constexpr std::string_view kindGitHub = "github";
inline constexpr std::string_view kindGitea = "gitea";
inline constexpr std::string_view kindForgejo = "forgejo";

/// The public GitHub service: the forge of a reference that names no host.
inline constexpr std::string_view defaultGitProviderURL = utils::github::endpoint::kPublicURL;
inline constexpr std::string_view kPublicGitHubHost = utils::github::endpoint::kPublicHost;
/// Hosts of GitHub Enterprise Cloud end with this.
inline constexpr std::string_view kGitHubEnterpriseCloudSuffix = ".ghe.com";
/// Public Gitea-family forges.
inline constexpr std::string_view kGiteaComHost = "gitea.com";
inline constexpr std::string_view kCodebergHost = "codeberg.org";
inline constexpr std::string_view kForgejoCodeHost = "code.forgejo.org";
inline constexpr std::string_view kForgejoDataHost = "data.forgejo.org";

/// One value of the `credentials` map.
struct gitProviderToken {
  /// "github", "gitea" or "forgejo".
  std::string Kind;
  std::string Token;
  /// GitHub App authentication, for a host of kind "github".
  std::optional<utils::github::app::Spec> App;

  static const record::Fields<gitProviderToken>& fields();
};

/// The map decoded from the `credentials` key: host name (without port) to entry.
using gitProviderTokens = std::map<std::string, gitProviderToken>;

/// What the lookup found for a base address.
struct gitProvider {
  /// "github", "gitea" or "forgejo"; empty when Unknown.
  std::string Kind;
  /// May be empty: the manifest then carries none.
  std::string Token;
  /// The host is neither the public GitHub host, nor a known Gitea-family
  /// host, nor named in `credentials`: no manifest is made for it (a warning
  /// naming the host has been logged, once per host).
  bool Unknown = false;
};

/// The host credential table of a crawler.
class credentialTable {
 public:
  credentialTable() = default;
  explicit credentialTable(gitProviderTokens entries);

  /// The forge of `baseURL`'s host (empty: defaultGitProviderURL). Entries
  /// for well-known hosts are remembered. Errors: "parsing URL: %s".
  Result<gitProvider> getGitProviderKind(const std::string& baseURL);

  const gitProviderTokens& entries() const { return entries_; }

 private:
  gitProviderTokens entries_;
  std::set<std::string> warned_;
};

/// True for the four Gitea-family hosts above (compared lower-cased).
bool isWellKnownGiteaHost(std::string_view host);

/// The GitHub token for host `host` (name without port) and base address
/// `baseURL`: the environment (KORVATINE_GITHUB_TOKEN, the
/// KORVATINE_GITHUB_APP_ settings), then the entry's token or App, then
/// GITHUB_TOKEN; empty when none.
std::string gitHubToken(const gitProviderToken* entry, const std::string& baseURL);

/// KORVATINE_GITEA_TOKEN, else GITEA_TOKEN, else empty.
std::string giteaTokenFromEnv();

/// Whether `gh actions-lock` can lock actions of this forge: kind "github"
/// on the public host or a GitHub Enterprise Cloud host.
bool isLockableActionHost(std::string_view kind, const std::string& baseURL);

}  // namespace korvatine::plugins::autodiscovery::githubaction
