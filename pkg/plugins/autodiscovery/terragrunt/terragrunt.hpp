#pragma once
// The "terragrunt" crawler: every HCL file below its root whose `terraform`
// block has a `source` (written directly or built from `locals`) becomes a
// manifest. A module in a git repository follows the repository's tags (a
// `gittag` source over a generated `git` SCM); a module of a Terraform
// registry follows its versions (a `terraform/registry` source). An `hcl`
// target writes the new version back into the source or the local it comes
// from, with the rest of the text put back around it by transformers.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/tfaddr/tfaddr.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

namespace korvatine::plugins::autodiscovery::terragrunt {

/// Texts that mark a module kept in a local directory.
inline const std::vector<std::string> moduleSourceLocalPrefixes{"./", "../", ".\\", "..\\", "/", "~"};
/// The word that stands for any part of a registry address in `modules` keys.
inline constexpr std::string_view kWildcard = "korvatineswildcard";
/// The public GitHub host: sources on it are of the "github" type.
inline constexpr std::string_view kPublicGitHubHost = "github.com";

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the HCL file's path relative to the root.
  std::string Path;
  /// Module source pattern → version constraint (empty: any version).
  std::map<std::string, std::string> Modules;

  static const record::Fields<MatchingRule>& fields();
};

struct terragruntModule;

struct MatchingRules : std::vector<MatchingRule> {
  /// Fails when a `modules` key cannot be read as a module source.
  Result<bool> isMatchingRules(const std::string& rootDir, const std::string& relPath,
                               const terragruntModule& module) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Password of the generated git SCM (https repositories only).
  std::optional<std::string> Token;
  /// User name of that SCM; "oauth2" when a token is set without it.
  std::optional<std::string> Username;

  static const record::Fields<Spec>& fields();
};

/// What one source text names.
struct terragruntModuleSource {
  std::string sourceType;  ///< local, github, git, registry, http, mercurial, s3, gcs
  std::string protocol;
  std::string baseUrl;
  std::string version;
  std::string rawSource;        ///< the expression as written
  std::string evaluatedSource;  ///< its value

  /// The six fields, quoted, with credentials and query values masked.
  std::string String() const;
};

/// One module found in a file.
struct terragruntModule {
  std::optional<tfaddr::Module> registryModule;
  terragruntModuleSource source;
  /// The file's string locals, when the source was an expression.
  std::optional<std::map<std::string, std::string>> hclContext;

  /// The base address of a git module, the registry address of a registry one.
  std::string ForDisplay() const;
};

class Terragrunt : public core::pipeline::autodiscovery::Crawler {
 public:
  /// Never fails for a missing root directory: the crawler then finds nothing but the walk's error.
  static Result<std::unique_ptr<Terragrunt>> New(const Value& spec, const std::string& rootDir,
                                                 const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return root_.rootDir; }

  /// The manifest of one module.
  Result<std::string> getTerragruntManifest(const std::string& relPath, const terragruntModule& module,
                                            const std::string& pattern) const;

 private:
  Terragrunt() = default;
  Result<std::vector<std::string>> discoverTerragruntManifests() const;
  std::string getToken() const;
  std::string getUsername() const;

  Spec spec_;
  common::RootSettings root_;
};

/// The *.hcl files below `root` but lock files, hidden directories included, in walk order.
Result<std::vector<std::string>> searchTerragruntFiles(const std::string& root);
/// The module of a file, or none when its first `terraform` block has no `source`.
Result<std::optional<terragruntModule>> getTerragruntModule(const std::string& path, bool versionOptional);

/// The value of a source expression and the file's string locals (none for a plain quoted string).
struct evaluatedHcl {
  std::string source;
  std::optional<std::map<std::string, std::string>> locals;
};
Result<evaluatedHcl> evaluateHcl(const std::string& rawSource, const std::string& content,
                                 const std::string& filename);

/// The type of a source: one of the types of terragruntModuleSource, or "" when unknown.
std::string getSourceType(const std::string& source);
Result<terragruntModuleSource> parseSourceUrl(const std::string& evaluatedSource, const std::string& rawSource,
                                              bool versionOptional);
Result<terragruntModule> getModuleFromUrl(const std::string& evaluatedSource, const std::string& rawSource,
                                          bool versionOptional);

/// A source text safe to log: user information and query values masked.
std::string maskSource(std::string_view text);

}  // namespace korvatine::plugins::autodiscovery::terragrunt
