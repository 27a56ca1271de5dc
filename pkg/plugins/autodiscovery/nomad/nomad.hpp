#pragma once
// The "nomad" crawler: the image of every task of a Nomad job file that runs
// on a container driver (docker, podman, containerd-driver) becomes a
// manifest that follows the image in its registry and writes it back with an
// `hcl` target: into the task's `config.image`, or into the default of the
// string variable that holds the image or its tag.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"

namespace korvatine::plugins::autodiscovery::nomad {

/// One `ignore` or `only` rule; a field gives a verdict only when the rule
/// sets it and the task has a value for it.
struct MatchingRule {
  /// Glob over the job file's path relative to the root.
  std::string Path;
  /// Job names, compared exactly.
  std::vector<std::string> Jobs;
  /// Prefixes of the whole image reference.
  std::vector<std::string> Images;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& job,
                      const std::string& image) const;
};

/// The crawler's options.
using Spec = common::ImageSpec<MatchingRules>;

inline const std::vector<std::string> DefaultFilePattern{"*.nomad", "*.hcl"};

/// One task image found in a job file.
struct nomadDockerSpec {
  std::string File;
  /// The image, a variable reference in it replaced by the variable's default.
  std::string Value;
  std::string GroupName;
  std::string TaskName;
  std::string JobName;
  /// The HCL path the target writes.
  std::string Path;
  /// The default of the variable that ends the image text, or empty.
  std::string VariableValue;
};

class Nomad : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Nomad>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Nomad() = default;
  Result<std::vector<std::string>> discoverDockerDriverManifests() const;
  std::optional<std::string> taskManifest(const common::FileAt& at, const nomadDockerSpec& task) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The container task images of a job file, in file order.
Result<std::vector<nomadDockerSpec>> getNomadDockerSpecFromFile(const std::string& path);
/// The same, of the text of the job file `path`.
Result<std::vector<nomadDockerSpec>> getNomadDockerSpecFromText(const std::string& content, const std::string& path);

/// The variable named by the first "${var.NAME}" of `image`, or empty;
/// "multiple variable detected in image value %q" when it holds two "${".
Result<std::string> getVariableName(const std::string& image);

/// The text written before the source's value, and whether the task's tag
/// can be written at its path at all.
std::pair<std::string, bool> nomadTargetPrefix(const std::string& imageName, const nomadDockerSpec& task);

}  // namespace korvatine::plugins::autodiscovery::nomad
