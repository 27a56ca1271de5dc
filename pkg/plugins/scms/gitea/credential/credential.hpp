#pragma once
// Gitea credentials from the environment.

#include <string>
#include <utility>

namespace korvatine::plugins::scms::gitea::credential {

inline constexpr const char* ENVIRONMENT_GITEA_USERNAME = "KORVATINE_GITEA_USERNAME";
inline constexpr const char* ENVIRONMENT_GITEA_TOKEN = "KORVATINE_GITEA_TOKEN";

/// (username, token) from the variables above, each "" when unset or empty;
/// logs at debug level which variables were found, never their values.
std::pair<std::string, std::string> GetCredentialsFromEnv();

}  // namespace korvatine::plugins::scms::gitea::credential
