#pragma once
// What the command line needs of the run engine and of the services beside
// it. The actions fill `Options` and the dispatcher calls one operation per
// command. `UnavailableEngine` reports every operation as not available;
// `CoreEngine` (engine_core.hpp) runs the built ones on the run engine and
// leaves the rest to it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/config/options.hpp"
#include "pkg/core/manifest/manifest.hpp"
#include "pkg/core/engine/policy.hpp"
#include "pkg/core/registry/registry.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::cmd {

/// One manifest set: manifest files or directories and what renders them.
using Manifest = core::manifest::Manifest;

/// The run switches of every pipeline.
struct PipelineOptions {
  bool Commit = false;
  bool Push = false;
  bool Clean = false;
  bool CleanGitBranches = false;
  bool ExistingOnly = false;
  bool DryRun = false;
  bool DisableChangelog = false;
  /// The checkout that scms of its repository read instead of cloning.
  std::shared_ptr<const core::pipeline::scm::LocalCheckout> LocalCheckout;
};

/// The engine's options as the command line fills them.
struct EngineOptions {
  std::vector<Manifest> Manifests;
  PipelineOptions Pipeline;
  /// Switches the manifest loader reads.
  struct {
    bool ValidateSchema = false;
    bool DisableTemplating = false;
  } Config;
  /// What relative paths of a manifest resolve against.
  core::pipeline::config::ManifestOptions ManifestOptions;
  std::vector<std::string> PipelineIDs;
  /// Unset: no label filter.
  std::optional<std::map<std::string, std::string>> Labels;
  bool ExportReportToYAML = false;
  bool DisablePelmoReport = false;
  std::string GraphOutput;
  std::string GraphFlavor;
};

/// What `manifest push` sends besides manifests and values.
using PushDetails = core::engine::PushDetails;

/// The arguments of compose validation.
using ComposeValidateOptions = core::engine::ComposeValidateOptions;

/// The files of a policy pulled from a registry, by kind.
using PolicyFiles = core::registry::PolicyFiles;

/// The span a run hangs its spans under.
using SpanContext = std::shared_ptr<core::telemetry::Span>;

class Engine {
 public:
  virtual ~Engine() = default;

  /// Filled by the actions before the dispatcher calls an operation.
  EngineOptions Options;

  // Operations of the engine, one or two per command path.
  virtual Status Prepare(const SpanContext& ctx) = 0;
  /// After Prepare: the repositories that failed to clone, named; empty when none did.
  virtual Error CloneFailures() { return Error(); }
  virtual Status Run(const SpanContext& ctx) = 0;
  virtual Status Show() = 0;
  /// Removes the run's temporary directory.
  virtual Status Clean() = 0;
  virtual Status ManifestUpgrade(bool inPlace) = 0;
  virtual Status ValidateManifests(bool strict) = 0;
  virtual Status ValidateCompose(const ComposeValidateOptions& options) = 0;
  virtual Status PullFromRegistry(const std::string& reference, bool disableTLS) = 0;
  virtual Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                                bool disableTLS, bool overwrite, const PushDetails& details) = 0;
  virtual Status Scaffold(const std::string& directory) = 0;
  virtual Status GenerateSchema(const std::string& baseID, const std::string& directory) = 0;
  /// The tracer the engine starts its spans with.
  virtual void SetTracer(core::telemetry::TracerProvider& tracer) = 0;

  // Services of the manifest, compose, policy, pipeline, git and dashboard
  // layers that the command line calls itself.
  /// The process-wide experimental switch.
  virtual void SetExperimental(bool on) = 0;
  /// The compose file used when none is named (asked once, at start-up).
  virtual std::string DefaultComposeFilename() = 0;
  /// Pulls a policy by reference.
  virtual Result<PolicyFiles> PullPolicy(const std::string& reference, bool disableTLS) = 0;
  /// Loads a compose file with its includes and gives the manifest sets of
  /// the selected policies, in order.
  virtual Result<std::vector<Manifest>> ComposePolicies(const std::string& file, bool disableTLS,
                                                        const std::vector<std::string>& onlyPolicyIDs,
                                                        const std::vector<std::string>& ignoredPolicyIDs) = 0;
  /// Compose files loaded from now on are checked against their schema.
  virtual void SetComposeValidateSchema(bool on) = 0;
  /// The loader shows each rendered manifest as a difference to its raw text.
  virtual void SetTemplatingDiff(bool on) = 0;
  /// Which stored dashboard login receives reports.
  virtual void SetAPIURLSelector(const std::string& url) = 0;
  virtual Status Login(const std::string& url, const std::string& apiURL, const std::string& token) = 0;
  virtual Status Logout(const std::string& url) = 0;
  virtual Result<std::string> ConfigFilePath() = 0;
};

/// The stand-in engine: the operations fail with "<operation> is not
/// available in this build yet", except Clean, which removes the run's
/// temporary directory; the default compose file name is the current one.
class UnavailableEngine : public Engine {
 public:
  Status Prepare(const SpanContext& ctx) override;
  Status Run(const SpanContext& ctx) override;
  Status Show() override;
  Status Clean() override;
  Status ManifestUpgrade(bool inPlace) override;
  Status ValidateManifests(bool strict) override;
  Status ValidateCompose(const ComposeValidateOptions& options) override;
  Status PullFromRegistry(const std::string& reference, bool disableTLS) override;
  Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                        bool disableTLS, bool overwrite, const PushDetails& details) override;
  Status Scaffold(const std::string& directory) override;
  Status GenerateSchema(const std::string& baseID, const std::string& directory) override;
  void SetTracer(core::telemetry::TracerProvider& tracer) override;

  void SetExperimental(bool on) override;
  std::string DefaultComposeFilename() override;
  Result<PolicyFiles> PullPolicy(const std::string& reference, bool disableTLS) override;
  Result<std::vector<Manifest>> ComposePolicies(const std::string& file, bool disableTLS,
                                                const std::vector<std::string>& onlyPolicyIDs,
                                                const std::vector<std::string>& ignoredPolicyIDs) override;
  void SetComposeValidateSchema(bool on) override;
  void SetTemplatingDiff(bool on) override;
  void SetAPIURLSelector(const std::string& url) override;
  Status Login(const std::string& url, const std::string& apiURL, const std::string& token) override;
  Status Logout(const std::string& url) override;
  Result<std::string> ConfigFilePath() override;

  /// The switches set through the interface, for whoever looks.
  bool experimental = false;
  bool composeValidateSchema = false;
  bool templatingDiff = false;
  std::string apiURLSelector;
};

/// The error of an operation the build does not have yet.
Error notAvailable(const std::string& operation);

}  // namespace korvatine::cmd
