/*
 * Passes the forge's name and its two environment variable names, username before token, to the
 * shared lookup and returns the pair it gives back.
 */
#include "pkg/plugins/resources/azuredevops/credential/credential.hpp"

#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::resources::azuredevops::credential {

std::pair<std::string, std::string> GetCredentialsFromEnv() {
  return utils::forgeclient::CredentialsFromEnv("Azure DevOps", ENVIRONMENT_AZURE_DEVOPS_USERNAME,
                                                ENVIRONMENT_AZURE_DEVOPS_TOKEN);
}

}  // namespace korvatine::plugins::resources::azuredevops::credential
