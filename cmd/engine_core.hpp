#pragma once
// The command line's engine on top of the run engine: the operations whose
// engine parts are built run on `core::engine::Engine`; the others keep the
// stand-in's "not available in this build yet".

#include "cmd/engine.hpp"
#include "pkg/core/engine/engine.hpp"

namespace korvatine::cmd {

class CoreEngine : public UnavailableEngine {
 public:
  Status Prepare(const SpanContext& ctx) override;
  Error CloneFailures() override;
  Status Run(const SpanContext& ctx) override;
  Status Show() override;
  Status ManifestUpgrade(bool inPlace) override;
  Status ValidateManifests(bool strict) override;
  Status GenerateSchema(const std::string& baseID, const std::string& directory) override;
  Status ValidateCompose(const ComposeValidateOptions& options) override;
  Status PullFromRegistry(const std::string& reference, bool disableTLS) override;
  Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                        bool disableTLS, bool overwrite, const PushDetails& details) override;
  Status Scaffold(const std::string& directory) override;
  std::string DefaultComposeFilename() override;
  Result<PolicyFiles> PullPolicy(const std::string& reference, bool disableTLS) override;
  Result<std::vector<Manifest>> ComposePolicies(const std::string& file, bool disableTLS,
                                                const std::vector<std::string>& onlyPolicyIDs,
                                                const std::vector<std::string>& ignoredPolicyIDs) override;
  /// Also sets the compose loader's switch.
  void SetComposeValidateSchema(bool on) override;
  void SetTracer(core::telemetry::TracerProvider& tracer) override;
  /// Also sets the loader's process-wide switch.
  void SetExperimental(bool on) override;
  /// Also sets the loader's templating-diff switch.
  void SetTemplatingDiff(bool on) override;
  void SetAPIURLSelector(const std::string& url) override;
  Status Login(const std::string& url, const std::string& apiURL, const std::string& token) override;
  Status Logout(const std::string& url) override;
  Result<std::string> ConfigFilePath() override;

  CoreEngine();

  /// The run engine, with the command line's options as of the last operation.
  core::engine::Engine& core() { return engine_; }

  /// Copies `Options` into the run engine's options, at the first call only.
  void syncOptions();

 private:
  core::engine::Engine engine_;
  bool synced_ = false;
};

/// The run engine's options for the command line's.
core::engine::EngineOptions toCoreOptions(const EngineOptions& o);

}  // namespace korvatine::cmd
