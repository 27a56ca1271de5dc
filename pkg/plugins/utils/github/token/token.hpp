#pragma once
// Where GitHub credentials come from: a personal access token from the
// environment or the manifest, or a GitHub App installation. Each lookup
// gives (git username, token source); nothing found is ("", null) without
// error. Personal access tokens pair with "oauth2" unless a username is
// configured, installation tokens with "x-access-token".

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/oauth2/oauth2.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"

namespace korvatine::plugins::utils::github::token {

inline const std::string githubTokenUsername = "oauth2";
inline const std::string githubAccessTokenKey = "x-access-token";

/// A username and the source of the tokens that go with it.
struct Credential {
  std::string username;
  std::shared_ptr<oauth2::TokenSource> source;  ///< null: nothing found
};

/// KORVATINE_GITHUB_TOKEN (with KORVATINE_GITHUB_USERNAME or "oauth2"), else
/// the KORVATINE_GITHUB_APP_* variables when together they make a valid App
/// spec. `url` is the GitHub address App tokens are for (see
/// app::Spec::Getoauth2TokenSource).
Result<Credential> GetTokenSourceFromEnv(const std::string& url = "");
/// GITHUB_TOKEN with "oauth2", or nothing.
Credential GetFallbackTokenSourceFromEnv();
/// The settings' token with their username as given, else its App block.
Result<Credential> GetTokenSourceFromConfig(const std::string& username, const std::string& token,
                                            const std::optional<app::Spec>& appSpec, const std::string& url = "");
/// The current access token of `source`.
Result<std::string> GetAccessToken(const std::shared_ptr<oauth2::TokenSource>& source);

}  // namespace korvatine::plugins::utils::github::token
