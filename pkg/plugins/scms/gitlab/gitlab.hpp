#pragma once
// The "gitlab" SCM kind: a repository on GitLab (subgroups included) named by
// owner and repository, worked on in a local clone.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/forge.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"

namespace korvatine::plugins::scms::gitlab {

/// The keys of an `scms` entry of kind "gitlab": the connection keys, then the forge options.
struct Spec : git::ForgeOptions {
  plugins::scms::gitlab::client::Spec ClientSpec;

  /// "wrong gitlab configuration" (after an error line) without owner or repository.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class Gitlab : public git::ForgeHandlerOf<Spec, plugins::scms::gitlab::client::Client> {
 public:
  static Result<std::shared_ptr<Gitlab>> New(Spec spec, const std::string& pipelineID);

  /// The server address, owner, repository and ".git"; never with credentials.
  std::string GetURL() override;
  std::string Summary() override;
  /// `username`, or "oauth2" (GitLab's user name for tokens) when only a token is given.
  std::string GetUsername() const override;
  std::string GetPassword() const override { return Spec_.ClientSpec.Token; }

};

/// The SCM kind table row of "gitlab".
core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::gitlab
