#pragma once
// Azure DevOps credentials from the environment.

#include <string>
#include <utility>

namespace korvatine::plugins::scms::azuredevops::credential {

inline constexpr const char* ENVIRONMENT_AZURE_DEVOPS_USERNAME = "KORVATINE_AZURE_DEVOPS_USERNAME";
inline constexpr const char* ENVIRONMENT_AZURE_DEVOPS_TOKEN = "KORVATINE_AZURE_DEVOPS_TOKEN";

/// (username, token) from the variables above, each "" when unset or empty;
/// logs at debug level which variables were found, never their values.
std::pair<std::string, std::string> GetCredentialsFromEnv();

}  // namespace korvatine::plugins::scms::azuredevops::credential
