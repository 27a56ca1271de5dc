/*
 * Hands the two Gitea variable names to the shared credential lookup of forgeclient, with "Gitea"
 * as the service name.
 */
#include "pkg/plugins/scms/gitea/credential/credential.hpp"

#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::gitea::credential {

std::pair<std::string, std::string> GetCredentialsFromEnv() {
  return utils::forgeclient::CredentialsFromEnv("Gitea", ENVIRONMENT_GITEA_USERNAME, ENVIRONMENT_GITEA_TOKEN);
}

}  // namespace korvatine::plugins::scms::gitea::credential
