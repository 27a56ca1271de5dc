#include "pkg/plugins/scms/azuredevops/credential/credential.hpp"

#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::azuredevops::credential {

std::pair<std::string, std::string> GetCredentialsFromEnv() {
  return utils::forgeclient::CredentialsFromEnv("Azure DevOps", ENVIRONMENT_AZURE_DEVOPS_USERNAME,
                                                ENVIRONMENT_AZURE_DEVOPS_TOKEN);
}

void FillFromEnv(std::string& username, std::string& token) {
  auto [envUser, envToken] = GetCredentialsFromEnv();
  if (username.empty() && !envUser.empty()) {
    username = envUser;
    core::log::Debugf("using Azure DevOps username from environment variable %s", ENVIRONMENT_AZURE_DEVOPS_USERNAME);
  }
  if (token.empty() && !envToken.empty()) {
    token = envToken;
    core::log::Debugf("using Azure DevOps token from environment variable %s", ENVIRONMENT_AZURE_DEVOPS_TOKEN);
  }
}

}  // namespace korvatine::plugins::scms::azuredevops::credential
