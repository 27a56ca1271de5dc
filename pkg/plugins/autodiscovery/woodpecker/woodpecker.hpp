#pragma once
// The "woodpecker" crawler: the image of every step, legacy pipeline step and
// service of the Woodpecker workflow files below its root becomes a manifest
// with a `dockerimage` source for the newest tag (and a `dockerdigest` source
// when digests are on), a mirror condition when a registry mapping sends the
// lookup upstream, and a `yaml` target that writes the image back.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"

namespace korvatine::plugins::autodiscovery::woodpecker {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the workflow file's path relative to the root.
  std::string Path;
  /// Prefixes of the image reference as written.
  std::vector<std::string> Images;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& image) const;
};

/// The crawler's options.
using Spec = common::ImageSpec<MatchingRules>;

/// The default workflow file patterns.
inline const std::vector<std::string> DefaultFilePatterns{
    ".woodpecker.yml",   ".woodpecker.yaml",      ".woodpecker/*.yml",
    ".woodpecker/*.yaml", ".woodpecker/**/*.yml", ".woodpecker/**/*.yaml",
};

struct Step {
  std::string Name;
  std::string Image;
  static const record::Fields<Step>& fields();
};
struct PipelineStep {
  std::string Image;
  static const record::Fields<PipelineStep>& fields();
};
struct Service {
  std::string Name;
  std::string Image;
  static const record::Fields<Service>& fields();
};

/// What is read of a workflow file.
struct Workflow {
  std::vector<Step> Steps;
  /// Legacy steps by name, in byte order of the names.
  std::map<std::string, PipelineStep> Pipeline;
  std::vector<Service> Services;
  static const record::Fields<Workflow>& fields();
};

/// One image of a workflow.
struct imageInfo {
  /// The identifier in the generated manifest.
  std::string Name;
  /// The reference as written.
  std::string Image;
  /// Where it stands in the file, as the `yaml` resource reads a key.
  std::string Key;
};

class Woodpecker : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Woodpecker>> New(const Value& spec, const std::string& rootDir,
                                                 const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Woodpecker() = default;
  Result<std::vector<std::string>> discoverWorkflowImageManifests() const;
  std::optional<std::string> imageManifest(const common::FileAt& at, const imageInfo& image) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// True when `pattern` selects the file at `relPath` (relative to the walked
/// directory): as a glob over the path, over its base name, or, holding "**"
/// once, when the path begins with the part before "**" and ends with a text
/// the part after it (its "/" removed) matches. A malformed pattern is an error.
Result<bool> matchWorkflowPattern(const std::string& pattern, const std::string& relPath);
/// The workflow files below `directory`: the first matching pattern keeps a
/// file; walk order, each once.
Result<std::vector<std::string>> searchWorkflowFiles(const std::string& directory,
                                                     const std::vector<std::string>& patterns);
/// The first document of a workflow file.
Result<Workflow> loadWorkflow(const std::string& path);
Result<Workflow> parseWorkflow(std::string_view text);
/// Steps, then legacy steps by name, then services; images left empty are left out.
std::vector<imageInfo> getImagesFromWorkflow(const Workflow& workflow);

}  // namespace korvatine::plugins::autodiscovery::woodpecker
