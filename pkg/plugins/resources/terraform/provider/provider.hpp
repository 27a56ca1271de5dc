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
#include "pkg/plugins/resources/kind.hpp"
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
class TerraformProvider : public utils::hclfiles::FileKind<Spec> {
 public:
  static Result<std::unique_ptr<TerraformProvider>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Every file's new text is made first; files are written only when all
  /// were made, and never in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit TerraformProvider(Spec spec);
  /// The constraint the file gives the provider; the last `terraform` block wins.
  Result<std::string> Query(const utils::hclfiles::File& f) const;
  Status Apply(const std::string& key, const std::string& constraint);
};

}  // namespace korvatine::plugins::resources::terraform::provider
