/*
 * Connects the command line's engine interface to the core libraries. Operations that depend on
 * the options first copy them into the run engine, once, and then pass it to the core function;
 * the others forward their arguments directly. Some switches live in process-wide core variables,
 * so setting them on one CoreEngine affects every other user of those variables. Options must
 * therefore be complete before the first operation that copies them.
 */
#include "cmd/engine_core.hpp"

#include "pkg/core/compose/compose.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/engine/autodiscovery.hpp"
#include "pkg/core/engine/policy.hpp"
#include "pkg/core/registry/registry.hpp"
#include "pkg/core/engine/publish.hpp"
#include "pkg/core/engine/show.hpp"
#include "pkg/core/pelmo/pelmo.hpp"
#include "pkg/core/engine/upgrade.hpp"
#include "pkg/core/engine/validate.hpp"

namespace korvatine::cmd {

// Copies field by field because the two option types are laid out differently: the run switches
// move into `Pipeline.Target`, and `ValidateSchema` becomes `CheckSchema`. A new option has to be
// added here as well, or the run engine keeps its default for it.
core::engine::EngineOptions toCoreOptions(const EngineOptions& o) {
  core::engine::EngineOptions c;
  c.Manifests = o.Manifests;
  auto& target = c.Pipeline.Target;
  target.Commit = o.Pipeline.Commit;
  target.Push = o.Pipeline.Push;
  target.Clean = o.Pipeline.Clean;
  target.DryRun = o.Pipeline.DryRun;
  target.CleanGitBranches = o.Pipeline.CleanGitBranches;
  target.ExistingOnly = o.Pipeline.ExistingOnly;
  c.Pipeline.DisableChangelog = o.Pipeline.DisableChangelog;
  c.Pipeline.LocalCheckout = o.Pipeline.LocalCheckout;
  c.Config.DisableTemplating = o.Config.DisableTemplating;
  c.Config.CheckSchema = o.Config.ValidateSchema;
  c.ManifestOptions = o.ManifestOptions;
  c.PipelineIDs = o.PipelineIDs;
  // Without a label filter the core's own default stays in place.
  if (o.Labels) c.Labels = *o.Labels;
  c.ExportReportToYAML = o.ExportReportToYAML;
  c.DisablePelmoReport = o.DisablePelmoReport;
  c.GraphOutput = o.GraphOutput;
  c.GraphFlavor = o.GraphFlavor;
  return c;
}

// Once, at the first operation: the actions and the dispatcher have filled
// `Options` by then, and the run engine fills in its own copy (default
// manifests) while it prepares.
void CoreEngine::syncOptions() {
  // Copying again would overwrite what the run engine added to its options during Prepare, so Run
  // after Prepare must leave them alone. Changes made to `Options` after the first copy have no
  // effect.
  if (synced_) return;
  engine_.Options = toCoreOptions(Options);
  synced_ = true;
}

Status CoreEngine::Prepare(const SpanContext& ctx) {
  syncOptions();
  return engine_.Prepare(core::pipeline::resource::Context{ctx});
}

// Needs no copy of the options, as it is asked after Prepare, which made one.
Error CoreEngine::CloneFailures() { return engine_.CloneFailures(); }

Status CoreEngine::Run(const SpanContext& ctx) {
  syncOptions();
  return engine_.Run(core::pipeline::resource::Context{ctx});
}

Status CoreEngine::Show() {
  syncOptions();
  return core::engine::Show(engine_);
}

Status CoreEngine::ManifestUpgrade(bool inPlace) {
  syncOptions();
  return core::engine::ManifestUpgrade(engine_, inPlace);
}

// Installs the report publishing and autodiscovery functions as hooks, so they are in place before
// an operation can run.
CoreEngine::CoreEngine() {
  engine_.PublishReports = core::engine::publishToPelmo;
  engine_.AutoDiscovery = core::engine::LoadAutoDiscovery;
}

// Sets the value twice: the base class field for whoever reads this object, and the core variable
// for the dashboard code.
void CoreEngine::SetAPIURLSelector(const std::string& url) {
  UnavailableEngine::SetAPIURLSelector(url);
  core::pelmo::APIURLSelector = url;
}

Status CoreEngine::Login(const std::string& url, const std::string& apiURL, const std::string& token) {
  return core::pelmo::Login(url, apiURL, token);
}

Status CoreEngine::Logout(const std::string& url) { return core::pelmo::Logout(url); }

Result<std::string> CoreEngine::ConfigFilePath() { return core::pelmo::ConfigFilePath(); }

Status CoreEngine::ValidateManifests(bool strict) {
  syncOptions();
  return core::engine::ValidateManifests(engine_, strict);
}

// Takes everything from its arguments, so the options are neither needed nor copied; a later
// operation still copies them in their state at that time.
Status CoreEngine::GenerateSchema(const std::string& baseID, const std::string& directory) {
  return core::engine::GenerateSchema(baseID, directory);
}

void CoreEngine::SetTracer(core::telemetry::TracerProvider& tracer) { engine_.SetTracer(&tracer); }

// Like the other switches, recorded in the base class and then set for the whole process.
void CoreEngine::SetExperimental(bool on) {
  UnavailableEngine::SetExperimental(on);
  core::pipeline::config::Experimental = on;
}

void CoreEngine::SetTemplatingDiff(bool on) {
  UnavailableEngine::SetTemplatingDiff(on);
  core::pipeline::config::TemplatingDiff = on;
}

// Copies the options first, because validation works on the run engine.
Status CoreEngine::ValidateCompose(const ComposeValidateOptions& o) {
  syncOptions();
  return core::engine::ValidateCompose(engine_, o);
}

Status CoreEngine::PullFromRegistry(const std::string& reference, bool disableTLS) {
  return core::engine::PullFromRegistry(reference, disableTLS);
}

Status CoreEngine::PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                                  bool disableTLS, bool overwrite, const PushDetails& d) {
  return core::engine::PushToRegistry(manifests, values, disableTLS, overwrite, d);
}

Status CoreEngine::Scaffold(const std::string& directory) { return core::engine::Scaffold(directory); }

std::string CoreEngine::DefaultComposeFilename() { return core::compose::GetDefaultComposeFilename(); }

Result<PolicyFiles> CoreEngine::PullPolicy(const std::string& reference, bool disableTLS) {
  return core::registry::Pull(reference, disableTLS);
}

// Joins the manifest sets of the loaded compose files into one list, in file order and, within a
// file, in the order GetPolicies gives. Two files with two sets and one set yield three entries.
// The first failure ends the call, and sets gathered until then are discarded.
Result<std::vector<Manifest>> CoreEngine::ComposePolicies(const std::string& file, bool disableTLS,
                                                          const std::vector<std::string>& onlyPolicyIDs,
                                                          const std::vector<std::string>& ignoredPolicyIDs) {
  // Starts empty on each call, so files loaded by an earlier call are not remembered here.
  std::set<std::string> loaded;
  auto composes = core::compose::New(file, loaded);
  if (!composes) return fail(composes.error());
  std::vector<Manifest> sets;
  for (const auto& c : *composes) {
    auto got = c.GetPolicies(disableTLS, onlyPolicyIDs, ignoredPolicyIDs);
    if (!got) return fail(got.error());
    // Moving is fine because `got` is local to this pass and not read again.
    for (auto& s : *got) sets.push_back(std::move(s));
  }
  return sets;
}

// Has to be called before ComposePolicies to matter for the files that call loads.
void CoreEngine::SetComposeValidateSchema(bool on) {
  UnavailableEngine::SetComposeValidateSchema(on);
  core::compose::ValidateSchema = on;
}

}  // namespace korvatine::cmd
