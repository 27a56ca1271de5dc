#pragma once
// The "gitea" SCM kind: a repository on a Gitea server named by owner and
// repository, worked on in a local clone.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/forge.hpp"
#include "pkg/plugins/scms/gitea/client/client.hpp"

namespace korvatine::plugins::scms::gitea {

/// The keys of an `scms` entry of kind "gitea".
struct Spec : git::ForgeOptions {
  plugins::scms::gitea::client::Spec ClientSpec;

  /// "wrong gitea configuration" (after an error line) without owner or repository.
  Status Validate() const;
  /// Sanitize of the client settings.
  Status Sanitize() { return ClientSpec.Sanitize(); }
  static const record::Fields<Spec>& fields();
};

class Gitea : public git::ForgeHandlerOf<Spec, plugins::scms::gitea::client::Client> {
 public:
  static Result<std::shared_ptr<Gitea>> New(Spec spec, const std::string& pipelineID);

  std::string GetURL() override;
  std::string Summary() override;
  std::string GetUsername() const override { return Spec_.ClientSpec.Username; }
  std::string GetPassword() const override { return Spec_.ClientSpec.Token; }

};

core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::gitea
