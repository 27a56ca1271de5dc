#pragma once
// The workflow action crawler ("github/action" and "gitea/action"): the
// workflows of GitHub, Gitea and Forgejo Actions below its root, and the
// composite actions the repository defines. Every step's `uses` reference to
// an action in a forge repository becomes a manifest that follows the
// action's releases, tags or branches (manifest.cpp), optionally pinned to a
// commit digest with the version as a line comment; every "docker://" step
// and job container image becomes an image manifest (docker.cpp). Workflows
// kept in step with a `gh actions-lock` lock file are re-locked after a
// change (lock.hpp); the forge and token of a host come from credentials.hpp.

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
#include "pkg/plugins/autodiscovery/githubaction/credentials.hpp"
#include "pkg/plugins/autodiscovery/githubaction/lock.hpp"
#include "pkg/plugins/autodiscovery/githubaction/reference.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the file's path relative to the root.
  std::string Path;
  /// Reference name (action name, or the image text as written) to a
  /// semantic-version constraint; an empty constraint takes every version.
  std::map<std::string, std::string> Actions;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& name,
                       const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Base names of workflow files; empty: "*.yaml", "*.yml".
  std::vector<std::string> Files;
  /// Names of the folders holding composite actions; empty: "*".
  std::vector<std::string> Actions;
  /// Release-age window of the sources of action manifests.
  core::age::AutodiscoverySpec Age;
  /// Forge host to kind, token or GitHub App.
  gitProviderTokens Credentials;
  /// Registry host to credentials; only the mirror condition carries them.
  std::map<std::string, utils::docker::InlineKeyChain> CredentialsDocker;
  utils::docker::RegistryMappings RegistryMappings;
  /// Unset: true.
  std::optional<bool> Digest;

  common::Options options() const;
  static const record::Fields<Spec>& fields();
};

inline const std::vector<std::string> defaultWorkflowFiles{"*.yaml", "*.yml"};
inline const std::vector<std::string> defaultCompositeActionNames{"*"};

/// What is read of a job's `container`: a mapping's `image`, or the short
/// form, the image text itself.
struct JobContainer {
  std::string Image;
  /// Written as the image text itself: the value to rewrite is `container`.
  bool ShortForm = false;
  Status fromValue(const Value& v);
  Value toValue() const;
};

struct Step {
  std::string Name;
  std::string Uses;
  /// Not a key: the version comment after the `uses` value.
  std::string CommentDigest;
  static const record::Fields<Step>& fields();
};

struct Job {
  std::vector<Step> Steps;
  JobContainer Container;
  static const record::Fields<Job>& fields();
};

struct Workflow {
  std::string Name;
  /// By job identifier, in byte order.
  std::map<std::string, Job> Jobs;
  static const record::Fields<Workflow>& fields();
};

struct CompositeAction {
  Job Runs;
  static const record::Fields<CompositeAction>& fields();
};

/// An action reference, for the action manifest.
struct githubActionManifestSpec {
  std::string URL;
  std::string Owner;
  std::string Repository;
  std::string Directory;
  std::string Reference;
  std::string RelativeFoundFile;
  std::string CommentDigest;
  /// Empty for composite actions.
  std::string JobID;
  bool Composite = false;
  int StepID = 0;
  /// The workflow is locked in the lock file.
  bool LockWorkflow = false;
};

/// An image reference, for the image manifest.
struct dockerGHAManifestSpec {
  /// Both as written, "docker://" kept.
  std::string ActionName;
  std::string Image;
  std::string RelativeFoundFile;
  std::string TargetKey;
};

class GitHubAction : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<GitHubAction>> New(const Value& spec, const std::string& rootDir,
                                                   const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }
  const Spec& spec() const { return spec_; }
  const std::vector<std::string>& workflowFiles() const { return workflowFiles_; }
  const std::vector<std::string>& compositeActionFiles() const { return compositeActionFiles_; }

  /// The manifest of an action reference; none when it is skipped.
  Result<std::optional<std::string>> getGitHubActionManifest(const githubActionManifestSpec& ref);
  /// The manifest of an image reference; none when it gives none.
  Result<std::optional<std::string>> getDockerManifest(const dockerGHAManifestSpec& ref) const;

  /// Probes of `gh` for the lock state (tests hand in their own).
  void setProbes(ghProbes* probes) { probes_ = probes; }

 private:
  GitHubAction() = default;
  Status searchWorkflowFiles(const std::string& searchDir);
  Status searchCompositeActionFiles(const std::string& searchDir);
  bool isNestedWorkflow(const std::string& searchDir, const std::string& path) const;
  std::vector<std::string> discoverManifests();
  void handle(const std::string& uses, const std::string& relPath, const std::string& imageKey,
              githubActionManifestSpec ref, bool skipActions, std::vector<std::string>& manifests);

  Spec spec_;
  common::Crawl crawl_;
  credentialTable credentials_;
  std::vector<std::string> files_;
  std::vector<std::string> actions_;
  std::vector<std::string> workflowFiles_;
  std::vector<std::string> compositeActionFiles_;
  lockState lock_;
  ghProbes* probes_ = nullptr;
};

/// The workflow and composite-action documents; their steps' version
/// comments are read from `text` as well. Errors name `path`.
Result<Workflow> loadGitHubActionWorkflow(const std::string& path);
Result<CompositeAction> loadCompositeAction(const std::string& path);
Result<Workflow> parseWorkflow(std::string_view text, const std::string& path);
Result<CompositeAction> parseCompositeAction(std::string_view text, const std::string& path);

/// The key path of a step's `uses`: "$.runs.steps[k].uses" for a composite
/// action, "$.jobs.<job>.steps[k].uses" (the job quoted when it must be) for a workflow.
std::string stepKeyPath(const githubActionManifestSpec& ref);

/// (filter kind, pattern) for a version reference under an age window.
std::pair<std::string, std::string> detectVersionFilter(const std::string& reference,
                                                        const core::age::AutodiscoverySpec& age);

}  // namespace korvatine::plugins::autodiscovery::githubaction
