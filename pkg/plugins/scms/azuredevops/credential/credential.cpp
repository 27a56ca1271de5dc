/*
 * Passes the service's display name and both variable names to the shared forge lookup, which
 * gives the user name first and the token second.
 */
#include "pkg/plugins/scms/azuredevops/credential/credential.hpp"

#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::azuredevops::credential {

std::pair<std::string, std::string> GetCredentialsFromEnv() {
  return utils::forgeclient::CredentialsFromEnv("Azure DevOps", ENVIRONMENT_AZURE_DEVOPS_USERNAME,
                                                ENVIRONMENT_AZURE_DEVOPS_TOKEN);
}

}  // namespace korvatine::plugins::scms::azuredevops::credential
