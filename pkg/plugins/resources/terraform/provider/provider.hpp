#pragma once
// The "terraform/provider" resource kind: the version constraint of one
// provider in the `required_providers` of Terraform configuration files,
// checked as a condition and rewritten as a target.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"

namespace korvatine::plugins::resources::terraform::provider {

inline const Error ErrSpecFileUndefined("terraform/provider file undefined");
inline const Error& ErrSpecFileAndFilesDefined = lock::ErrSpecFileAndFilesDefined;
inline const Error ErrSpecProviderUndefined("terraform/provider provider undefined");
inline const Error& ErrWrongSpec = lock::ErrWrongSpec;

/// The manifest keys of the kind.
struct Spec {
  /// One configuration file; a leading "file://" is removed; conditions may read an http(s) address.
  std::string File;
  /// Several configuration files; exclusive with File.
  std::vector<std::string> Files;
  /// The constraint to set, in place of the source's value.
  std::string Value;
  /// The provider's local name in `required_providers`, such as aws.
  std::string Provider;

  /// Logs every problem and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The resource.
class TerraformProvider : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<TerraformProvider>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const core::pipeline::resource::Context& ctx, const std::string& source,
                   core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const core::pipeline::resource::Context& ctx, const core::pathresolver::Resolver& resolver,
                core::result::Source& result) override;
  /// Every file's new text is made first; files are written only when all
  /// were made, and never in dry run.
  Status Target(const core::pipeline::resource::Context& ctx, const std::string& source,
                core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit TerraformProvider(Spec spec);
  /// The constraint the file gives the provider; the last `terraform` block wins.
  Result<std::string> Query(const lock::file& f) const;
  Status Apply(const std::string& key, const std::string& constraint);

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::map<std::string, lock::file> files_;
};

}  // namespace korvatine::plugins::resources::terraform::provider
