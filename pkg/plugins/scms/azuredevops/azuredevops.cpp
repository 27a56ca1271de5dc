/*
 * Turns an `azuredevops` entry into a handler that works on a local clone. New completes the
 * credentials from the environment, checks the settings and hands them, with a factory for the API
 * client, to the shared git layer that builds the handler. The handler answers questions about its
 * address and credentials from its stored Spec_, so New must finish that spec before returning it.
 */
#include "pkg/plugins/scms/azuredevops/azuredevops.hpp"

#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/azuredevops/credential/credential.hpp"
#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::azuredevops {


namespace {

// The git program negotiates its capabilities per clone itself, so this kind
// changes nothing shared with the clones of other repositories.
const git::ForgeKind& kind() {
  static const git::ForgeKind k{"azuredevops", "Azure DevOps", "failed cloning Azure DevOps repository %q", true,
                                false};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f(git::forgeSpecFields(&Spec::ClientSpec, false));
  return f;
}

Result<std::shared_ptr<AzureDevOps>> AzureDevOps::New(Spec spec, const std::string& pipelineID) {
  auto [username, token] = credential::GetCredentialsFromEnv();
  // The spec wins over the environment, and each value is looked at alone: a user name from the
  // spec can go with a token from the environment.
  if (spec.ClientSpec.Username.empty() && !username.empty()) {
    core::log::Debugf("using Azure DevOps username from environment variable %s",
                      credential::ENVIRONMENT_AZURE_DEVOPS_USERNAME);
    spec.ClientSpec.Username = username;
  }
  if (spec.ClientSpec.Token.empty() && !token.empty()) {
    core::log::Debugf("using Azure DevOps token from environment variable %s", credential::ENVIRONMENT_AZURE_DEVOPS_TOKEN);
    spec.ClientSpec.Token = token;
  }
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  if (auto st = spec.Validate(); !st) return fail(st.error());
  spec.Owner = spec.ClientSpec.Project;
  spec.Repository = spec.ClientSpec.Repository;
  // These names become the last directories of the default clone path, as in azuredevops/proj/repo
  // below the temporary directory.
  std::vector<std::pair<std::string, std::string>> parts{{"project", spec.ClientSpec.Project},
                                                          {"repository", spec.ClientSpec.Repository}};
  auto a = build<AzureDevOps>(kind(), std::move(spec), parts,
                              [](const Spec& s) { return client::New(s.ClientSpec); }, pipelineID);
  if (!a) return a;
  // The API connection uses the token alone; git needs a user name with it.
  auto& c = (*a)->Spec_.ClientSpec;
  if (c.Username.empty() && !c.Token.empty()) c.Username = core::pipeline::scm::kBotUser;
  return a;
}

std::string AzureDevOps::GetURL() {
  const auto& c = Spec_.ClientSpec;
  return client::GitURL(c.URL, c.Organization, c.Project, c.Repository);
}

// Gives "dev.azure.com/org/proj/_git/repo@main" for branch main, and "" when the address does not
// yield a host and path.
std::string AzureDevOps::Summary() {
  auto text = git::hostAndPath(GetURL());
  if (!text) return "";
  return *text + "@" + Spec_.Branch;
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, AzureDevOps>(); }

}  // namespace korvatine::plugins::scms::azuredevops
