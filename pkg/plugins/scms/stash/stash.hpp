#pragma once
// The "stash" SCM kind: a repository on a Bitbucket Server, named by project
// (or user) and repository, worked on in a local clone.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/forge.hpp"
#include "pkg/plugins/scms/stash/client/client.hpp"

namespace korvatine::plugins::scms::stash {

/// The keys of an `scms` entry of kind "stash"; owner and repository are the connection keys'.
struct Spec : git::ForgeOptions {
  plugins::scms::stash::client::Spec ClientSpec;

  /// Sanitize of the client settings.
  Status Sanitize() { return ClientSpec.Sanitize(); }
  static const record::Fields<Spec>& fields();
};

class Stash : public git::ForgeHandlerOf<Spec, plugins::scms::stash::client::Client>,
              public core::pipeline::scm::BitbucketServerHandler {
 public:
  static Result<std::shared_ptr<Stash>> New(Spec spec, const std::string& pipelineID);

  /// The server, "scm", owner, repository and ".git".
  std::string GetURL() override;
  std::string Summary() override;
  std::string GetUsername() const override { return Spec_.ClientSpec.Username; }
  /// The token; the password key is never used.
  std::string GetPassword() const override { return Spec_.ClientSpec.Token; }

};

core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::stash
