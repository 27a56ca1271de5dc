/*
 * Finds the forge behind an action's host and the token to use there. getGitProviderKind takes the
 * host from the address, tries the entries of the table, then the public GitHub host, then the
 * known Gitea-family hosts, and reports the rest as unknown. The table changes as it is asked:
 * answers for well-known hosts are written back into entries_, and warned_ keeps a warning from
 * repeating for one host. The token helpers signal "none" with an empty string, not an error.
 */
#include "pkg/plugins/autodiscovery/githubaction/credentials.hpp"

#include <algorithm>
#include <cstdlib>

#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/github/token/token.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = core::log;
namespace token = utils::github::token;

const record::Fields<gitProviderToken>& gitProviderToken::fields() {
  using record::field;
  using G = gitProviderToken;
  static const record::Fields<G> f{
      field("Kind", &G::Kind).doc("kind is the forge of the host: \"github\", \"gitea\" or \"forgejo\"").omitEmpty(),
      field("Token", &G::Token).doc("token is the access token for the host").omitEmpty(),
      field("App", &G::App).doc("app is the GitHub App authentication of a host of kind \"github\"").omitEmpty(),
  };
  return f;
}

credentialTable::credentialTable(gitProviderTokens entries) : entries_(std::move(entries)) {}

bool isWellKnownGiteaHost(std::string_view host) {
  std::string lower = strings::ToLowerASCII(host);
  for (std::string_view known : {kGiteaComHost, kCodebergHost, kForgejoCodeHost, kForgejoDataHost})
    if (lower == known) return true;
  return false;
}

std::string giteaTokenFromEnv() {
  for (const char* name : {"KORVATINE_GITEA_TOKEN", "GITEA_TOKEN"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so an empty KORVATINE_GITEA_TOKEN still
    // lets GITEA_TOKEN answer.
    if (v && *v) {
      log::Debugf("environment  variable %s detected, using it values as Gitea token", name);
      return v;
    }
  }
  log::Debugf(
      "no Gitea token defined, please provide a Gitea token via the setting `token` or one of the environment "
      "variable KORVATINE_GITEA_TOKEN or GITEA_TOKEN.");
  return "";
}

// Tries one origin after another until `source` is filled; `entry` may be null, which leaves only
// the environment.
std::string gitHubToken(const gitProviderToken* entry, const std::string& baseURL) {
  std::shared_ptr<oauth2::TokenSource> source;
  if (auto env = token::GetTokenSourceFromEnv(baseURL); !env) {
    log::Debugf("no GitHub token found in environment variables: %s", env.error().message());
  } else {
    source = env->source;
  }
  // The entry's own token is returned as it is, and before its App is looked at when both are
  // given.
  if (!source && entry && !entry->Token.empty()) {
    log::Debugf("using GitHub token from configuration");
    return entry->Token;
  }
  // An App that yields no source is only logged; `source` stays null and the fallback below gets
  // its turn.
  if (!source && entry && entry->App) {
    if (auto app = token::GetTokenSourceFromConfig("", "", entry->App, baseURL); !app)
      log::Debugf("%s", app.error().message());
    else
      source = app->source;
  }
  if (!source) source = token::GetFallbackTokenSourceFromEnv().source;
  if (!source) {
    log::Debugf(
        "no GitHub token defined, please provide a GitHub token via the setting `token` or one of the environment "
        "variable KORVATINE_GITHUB_TOKEN or GITHUB_TOKEN.");
    return "";
  }
  // A failure here ends in an empty token; the other origins are not tried again.
  auto t = token::GetAccessToken(source);
  if (!t) {
    log::Debugf("failed to get access token from token source: %s", t.error().message());
    return "";
  }
  return *t;
}

Result<gitProvider> credentialTable::getGitProviderKind(const std::string& baseURL) {
  std::string address = baseURL.empty() ? std::string(defaultGitProviderURL) : baseURL;
  auto u = url::Parse(address);
  if (!u) return fail(format("parsing URL: %s", u.error().message()));
  std::string host = u->Hostname();

  if (auto it = entries_.find(host); it != entries_.end()) {
    const gitProviderToken& entry = it->second;
    if (entry.Kind == kindGitHub) return gitProvider{std::string(kindGitHub), gitHubToken(&entry, address)};
    // The entry's token comes before the environment here, the reverse of KORVATINE_GITHUB_TOKEN
    // for GitHub.
    if (entry.Kind == kindGitea || entry.Kind == kindForgejo)
      return gitProvider{entry.Kind, entry.Token.empty() ? giteaTokenFromEnv() : entry.Token};
    log::Debugf("unknown kind %q for git provider %q specified in parameter, fallback to github", entry.Kind, host);
    // Without a kind the entry's credentials go nowhere: say so once.
    if ((!entry.Token.empty() || entry.App) && warned_.insert(host).second)
      log::Warningf(
          "the credentials given for %q are unused: its kind %q is none of \"github\", \"gitea\" or \"forgejo\"",
          host, entry.Kind);
    // gitHubToken is not called, so a GitHub token in the environment is not handed to this host
    // either.
    return gitProvider{std::string(kindGitHub), ""};
  }

  // Host names are case-insensitive; the setting's keys are matched as written.
  std::string lower = strings::ToLowerASCII(host);
  if (lower == kPublicGitHubHost) {
    std::string t = gitHubToken(nullptr, address);
    // Stored under the lowered name with the token found now, so a later change of GITHUB_TOKEN
    // does not replace a non-empty token kept here.
    entries_[lower] = gitProviderToken{std::string(kindGitHub), t, std::nullopt};
    return gitProvider{std::string(kindGitHub), t};
  }
  if (isWellKnownGiteaHost(host)) {
    std::string t = giteaTokenFromEnv();
    entries_[lower] = gitProviderToken{std::string(kindGitea), t, std::nullopt};
    return gitProvider{std::string(kindGitea), t};
  }
  // A token of another forge must not travel to a host nobody vouched for,
  // and an empty token would not prevent it (the resources fall back to the
  // environment's): the caller makes nothing for this host.
  // An address without a host part (a host written without scheme) is named whole.
  std::string named = host.empty() ? address : host;
  // insert().second is true only for a name not warned about before.
  if (warned_.insert(named).second)
    log::Warningf(
        "unknown git provider %q: its actions are skipped; name it under `credentials` with its `kind` "
        "(\"github\", \"gitea\" or \"forgejo\") to update them",
        named);
  return gitProvider{"", "", true};
}

bool isLockableActionHost(std::string_view kind, const std::string& baseURL) {
  if (kind != kindGitHub) return false;
  std::string address = baseURL.empty() ? std::string(defaultGitProviderURL) : baseURL;
  auto u = url::Parse(address);
  if (!u) return false;
  std::string host = strings::ToLowerASCII(u->Hostname());
  // The length test demands something before the suffix: "acme.ghe.com" passes, a bare ".ghe.com"
  // does not.
  return host == kPublicGitHubHost ||
         (host.size() > kGitHubEnterpriseCloudSuffix.size() && host.ends_with(kGitHubEnterpriseCloudSuffix));
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
