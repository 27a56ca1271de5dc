#pragma once
// The "bitbucket" SCM kind: a repository on Bitbucket Cloud named by
// workspace and repository, worked on in a local clone.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/bitbucket/client/client.hpp"
#include "pkg/plugins/scms/git/forge.hpp"

namespace korvatine::plugins::scms::bitbucket {

/// The keys of an `scms` entry of kind "bitbucket"; owner and repository are the connection keys'.
struct Spec : git::ForgeOptions {
  plugins::scms::bitbucket::client::Spec ClientSpec;
  static const record::Fields<Spec>& fields();
};

class Bitbucket : public git::ForgeHandlerOf<Spec, plugins::scms::bitbucket::client::Client> {
 public:
  static Result<std::shared_ptr<Bitbucket>> New(Spec spec, const std::string& pipelineID);

  /// The site, owner and repository (no ".git").
  std::string GetURL() override;
  std::string Summary() override;
  /// "x-token-auth" with a token, else `username`.
  std::string GetUsername() const override;
  /// The token when set, else the password.
  std::string GetPassword() const override;

};

core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::bitbucket
