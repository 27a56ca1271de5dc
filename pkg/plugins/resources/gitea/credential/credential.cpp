/*
 * Reads the Gitea username and token through the shared forge helper, giving it the two
 * environment variable names to look up.
 */
#include "pkg/plugins/resources/gitea/credential/credential.hpp"

#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::resources::gitea::credential {

std::pair<std::string, std::string> GetCredentialsFromEnv() {
  return utils::forgeclient::CredentialsFromEnv("Gitea", ENVIRONMENT_GITEA_USERNAME, ENVIRONMENT_GITEA_TOKEN);
}

}  // namespace korvatine::plugins::resources::gitea::credential
