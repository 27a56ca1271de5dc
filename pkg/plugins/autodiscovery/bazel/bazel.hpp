#pragma once
// The "bazel" crawler: every `bazel_dep` of the MODULE.bazel files below its
// root becomes a manifest with a `bazelregistry` source for the module's
// newest version and a `bazelmod` target that writes it into the file.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

namespace korvatine::plugins::autodiscovery::bazel {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the MODULE.bazel path relative to the root.
  std::string Path;
  /// Module name → version constraint (empty: any version).
  std::map<std::string, std::string> Modules;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& module,
                       const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  static const record::Fields<Spec>& fields();
};

/// One module dependency of a file.
struct dependency {
  std::string Name;
  std::string Version;
};

class Bazel : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Bazel>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return root_.rootDir; }
  const std::string& scmID() const { return root_.scmID; }
  const core::versionfilter::Filter& versionFilter() const { return root_.versionFilter; }

  /// The manifest of one dependency.
  Result<std::string> getBazelModuleManifest(const std::string& relPath, const std::string& module,
                                             const std::string& pattern) const;

 private:
  Bazel() = default;
  Result<std::vector<std::string>> discoverBazelModuleManifests() const;

  Spec spec_;
  common::RootSettings root_;
};

/// The MODULE.bazel files below `directory` (hidden directories skipped), in walk order.
Result<std::vector<std::string>> findModuleFiles(const std::string& directory);
/// The dependencies of one file that have a name and a version.
Result<std::vector<dependency>> parseModuleDependencies(const std::string& path);
/// The module name with "-", ".", "/" and "\\" replaced by "_".
std::string sanitizeID(const std::string& name);

}  // namespace korvatine::plugins::autodiscovery::bazel
