#pragma once
// The "terraform/lock" resource kind: one provider's entry in Terraform
// dependency lock files (its version, constraints and hashes), checked as a
// condition and rewritten as a target with the hashes the provider's
// registry publishes. Also ParseHcl, the reader other plug-ins use to parse
// an HCL file for editing.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/record/record.hpp"
#include "lib/tfaddr/tfaddr.hpp"
#include "lib/tfregistry/tfregistry.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/hclfiles/hclfiles.hpp"

namespace korvatine::plugins::resources::terraform::lock {

inline const Error ErrSpecFileUndefined("terraform/lock file undefined");
inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrSpecProviderUndefined("terraform/lock provider undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// `content` parsed for editing; `filename` only names it in errors. Fails
/// with "✗ failed to parse file %q: %s" and the first problem found.
Result<::korvatine::hcl::File> ParseHcl(const std::string& content, const std::string& filename);

/// The manifest keys of the kind.
struct Spec {
  /// One lock file; a leading "file://" is removed; conditions may read an http(s) address.
  std::string File;
  /// Several lock files; exclusive with File.
  std::vector<std::string> Files;
  /// The version to set, in place of the source's value.
  std::string Value;
  /// The provider's source address, [hostname/]namespace/type.
  std::string Provider;
  /// Platforms (os_arch) whose package hashes are recorded.
  std::vector<std::string> Platforms;
  /// Keeps `constraints` as it is.
  bool SkipConstraints = false;

  /// Logs every problem and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The problems of the file and provider keys of a spec, each logged at
/// error level; ErrWrongSpec when there is one.
Status validateFilesAndProvider(const std::string& file, const std::vector<std::string>& files,
                                const std::string& provider, const Error& fileUndefined,
                                const Error& providerUndefined);

/// A condition's verdict on `provider` in the file shown as `shown`.
void conditionVerdict(const std::string& provider, const std::string& shown, const std::string& current,
                      const std::string& value, bool holds, bool& pass, std::string& message);

/// The resource.
class TerraformLock : public utils::hclfiles::FileKind<Spec> {
 public:
  static Result<std::unique_ptr<TerraformLock>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Every file's new text is made first; files are written only when all
  /// were made, and never in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit TerraformLock(Spec spec);

  struct current {
    std::string version;
    std::vector<std::string> hashes;
  };
  Result<current> Query(const utils::hclfiles::File& f) const;
  Result<const ::korvatine::hcl::Block*> getProviderBlock(const ::korvatine::hcl::File& tree, const std::string& filename) const;
  Result<std::vector<std::string>> getProviderHashes(const std::string& version);
  Result<std::vector<std::string>> getAllPlatformsHashes(const std::string& version);
  Status Apply(const std::string& key, const std::string& version, const std::vector<std::string>& hashes);

  std::unique_ptr<tfregistry::LockIndex> lockIndex_;
  std::shared_ptr<tfregistry::Client> registry_;
  tfaddr::Provider provider_;
};

/// The tokens of a list with one hash per line.
std::vector<::korvatine::hcl::NewToken> tokensForListPerLine(const std::vector<std::string>& hashes);

}  // namespace korvatine::plugins::resources::terraform::lock
