#include "pkg/plugins/utils/github/token/token.hpp"

#include <cstdlib>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::github::token {

namespace log = core::log;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::shared_ptr<oauth2::TokenSource> staticSource(std::string token) {
  return oauth2::StaticTokenSource(oauth2::Token{std::move(token), "", std::nullopt});
}

Result<Credential> fromApp(const app::Spec& spec, const std::string& url) {
  auto source = spec.Getoauth2TokenSource(url);
  if (!source) return fail(errorf("failed to get oauth2 token source from GitHub App spec: %w", source.error()));
  return Credential{githubAccessTokenKey, *source};
}

}  // namespace

Result<Credential> GetTokenSourceFromEnv(const std::string& url) {
  if (std::string t = env("KORVATINE_GITHUB_TOKEN"); !t.empty()) {
    log::Debugf("using GitHub token from environment variable KORVATINE_GITHUB_TOKEN");
    std::string username = env("KORVATINE_GITHUB_USERNAME");
    return Credential{username.empty() ? githubTokenUsername : username, staticSource(std::move(t))};
  }
  auto spec = app::NewSpecFromEnv();
  if (!spec) return Credential{};
  log::Debugf("using GitHub App authentication from environment variables");
  return fromApp(*spec, url);
}

Credential GetFallbackTokenSourceFromEnv() {
  if (std::string t = env("GITHUB_TOKEN"); !t.empty()) {
    log::Debugf("using GitHub token from environment variable GITHUB_TOKEN");
    return Credential{githubTokenUsername, staticSource(std::move(t))};
  }
  return Credential{};
}

Result<Credential> GetTokenSourceFromConfig(const std::string& username, const std::string& token,
                                            const std::optional<app::Spec>& appSpec, const std::string& url) {
  if (!token.empty()) {
    log::Debugf("using GitHub token from configuration");
    return Credential{username, staticSource(token)};
  }
  if (appSpec) {
    log::Debugf("using GitHub App authentication from configuration");
    return fromApp(*appSpec, url);
  }
  return Credential{};
}

Result<std::string> GetAccessToken(const std::shared_ptr<oauth2::TokenSource>& source) {
  if (!source) return fail("no access token found");
  auto t = source->GetToken();
  if (!t) return fail(errorf("failed to get access token: %w", t.error()));
  if (t->AccessToken.empty()) return fail("no access token found");
  return t->AccessToken;
}

}  // namespace korvatine::plugins::utils::github::token
