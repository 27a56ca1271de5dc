#pragma once
// The "azuredevops" SCM kind: a repository of an Azure DevOps project, worked
// on in a local clone.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/azuredevops/client/client.hpp"
#include "pkg/plugins/scms/git/forge.hpp"

namespace korvatine::plugins::scms::azuredevops {

/// The keys of an `scms` entry of kind "azuredevops"; project and repository are the connection keys'.
struct Spec : git::ForgeOptions {
  plugins::scms::azuredevops::client::Spec ClientSpec;

  /// Validate of the client settings.
  Status Validate() const { return ClientSpec.Validate(); }
  /// Sanitize of the client settings.
  Status Sanitize() { return ClientSpec.Sanitize(); }
  static const record::Fields<Spec>& fields();
};

class AzureDevOps : public git::ForgeHandlerOf<Spec, plugins::scms::azuredevops::client::Client> {
 public:
  static Result<std::shared_ptr<AzureDevOps>> New(Spec spec, const std::string& pipelineID);

  /// GitURL of the service, organization, project and repository.
  std::string GetURL() override;
  std::string Summary() override;
  /// `username` (spec, else the environment, else "korvatine-bot" when a token is known).
  std::string GetUsername() const override { return Spec_.ClientSpec.Username; }
  std::string GetPassword() const override { return Spec_.ClientSpec.Token; }

};

core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::azuredevops
