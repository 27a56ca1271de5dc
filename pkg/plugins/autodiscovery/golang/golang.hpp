#pragma once
// The "golang" crawler: every go.mod below its root yields a manifest for its
// `go` directive, one per direct requirement and one per module replacement,
// each editing the file through `golang/gomod`. With `vulnerability` set it
// yields instead one manifest per requirement that moves it to the lowest
// version without known vulnerabilities. Next to a go.sum, and when `go`
// runs here, module manifests also run `go mod tidy`.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/vulnerability/vulnerability.hpp"

namespace korvatine::plugins::autodiscovery::golang {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the go.mod path relative to the root.
  std::string Path;
  /// Regular expression searched in a module path → version constraint (empty: any).
  std::map<std::string, std::string> Modules;
  /// Constraint on the file's `go` directive.
  std::string GoVersion;
  /// When set, whether the item must be a replaced module.
  std::optional<bool> Replace;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  /// The item is the Go version when `module` is empty.
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& goVersion,
                       const std::string& module, const std::string& version, bool replaced) const;
  /// Not empty, and every rule sets `goversion` and no `modules`.
  bool isGoVersionOnly() const;
  /// Not empty, and every rule sets `modules` and no `goversion`.
  bool isGoModuleOnly() const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  std::optional<bool> OnlyGoVersion;
  std::optional<bool> OnlyGoModule;
  core::age::AutodiscoverySpec Age;
  std::optional<utils::vulnerability::Spec> Vulnerability;

  static const record::Fields<Spec>& fields();
  /// The combinations security mode refuses.
  Status validateVulnerability() const;
};

/// One `replace` directive.
struct Replace {
  std::string OldPath;
  std::string OldVersion;
  std::string NewPath;
  std::string NewVersion;
  /// A version-less directive while another one names a version of the same path.
  bool Ambiguous = false;

  bool isLocal() const { return NewPath.starts_with(".") || NewPath.starts_with("/"); }
};

/// What the crawler reads of one go.mod.
struct goModContent {
  std::string goVersion;
  bool hasGo = false;
  /// Direct requirements, by module path.
  std::map<std::string, std::string> requirements;
  /// The directives whose replacement is a module, in file order.
  std::vector<Replace> replaces;
  /// Required module path → the directive that applies to it.
  std::map<std::string, Replace> replaceMap;
};

class Golang : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Golang>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                             const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return root_.rootDir; }
  const core::versionfilter::Filter& versionFilter() const { return root_.versionFilter; }

  /// (kind, pattern) of the source following a module at `version`.
  Result<std::pair<std::string, std::string>> moduleVersionPattern(const std::string& version) const;

 private:
  Golang() = default;
  void discoverFile(const std::string& path, std::vector<std::string>& manifests) const;
  bool skipped(const std::string& relPath, const std::string& goVersion, const std::string& module,
               const std::string& version, bool replaced) const;
  /// The parameters every manifest shares.
  Value commonParams(const std::string& relPath, const std::string& workDir, bool tidy) const;

  bool onlyGoModule_ = false;
  bool onlyGoVersion_ = false;
  Spec spec_;
  common::RootSettings root_;
};

/// The go.mod files below `directory`, every directory searched, in walk order.
Result<std::vector<std::string>> searchGoModFiles(const std::string& directory);
/// Reads a go.mod strictly.
Result<goModContent> getGoModContent(const std::string& path);
/// True when `go version` exits 0.
bool isGolangInstalled();
bool isPseudoVersion(const std::string& version);

/// The four manifests, rendered from their parameters.
Result<std::string> getGolangVersionManifest(const Value& params);
Result<std::string> getGolangModuleManifest(const Value& params);
Result<std::string> getGolangReplaceModuleManifest(const Value& params);
Result<std::string> getGolangModuleSecurityManifest(const Value& params);

}  // namespace korvatine::plugins::autodiscovery::golang
