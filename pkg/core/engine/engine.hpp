#pragma once
// The run engine: it turns manifest sets into pipelines, clones every
// distinct repository once and in parallel, orders the pipelines by their
// dependencies and rollout gates, runs them, pushes the working branches that
// received commits, runs and cleans the actions, prunes working branches,
// and completes, exports and sums up the reports.
//
//   engine::Engine e;
//   e.Options.Manifests = {{.Manifests = {"korvatine.yaml"}}};
//   e.Options.Pipeline.Target.DryRun = true;
//   e.SetTracer(&telemetry::Tracer());
//   if (auto st = e.Prepare(ctx); !st) ...   // loaded, cloned, ordered
//   if (auto st = e.Run(ctx); !st) ...       // "%d pipeline(s) failed during execution"
//
// Search SCMs, autodiscovery and dashboard publishing are reached through
// the seams below; each does nothing until its implementation is plugged in.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/cache/cache.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/engine/clone.hpp"
#include "pkg/core/manifest/manifest.hpp"
#include "pkg/core/pipeline/pipeline.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/reports/pipeline_report.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

/// No manifest file was found in any manifest set.
inline const Error ErrNoManifestDetected("no Korvatine manifest detected");

/// Carried by the error of an autodiscovery step in which some entries failed.
inline const Error ErrAutoDiscoveryFailed("autodiscovery failed");

/// The options the command line fills before any engine operation.
struct EngineOptions {
  /// Loader defaults: only the disable-templating and schema switches are
  /// read; the per-file members come from each manifest set.
  pipeline::config::ManifestLoadOptions Config;
  /// Handed unchanged to every pipeline's Init.
  pipeline::Options Pipeline;
  /// The command line's relative-path base, for documents that set none.
  pipeline::config::ManifestOptions ManifestOptions;
  /// The manifest sets to load; an empty set looks for the default manifests.
  std::vector<manifest::Manifest> Manifests;
  /// "graph" makes Show print graphs instead of documents.
  std::string GraphOutput;
  /// "dot" or "mermaid".
  std::string GraphFlavor;
  /// Pipeline-identifier filter of the loader; empty keeps every document.
  std::vector<std::string> PipelineIDs;
  /// Label filter of the loader; empty keeps every document.
  std::map<std::string, std::string> Labels;
  /// Export every pipeline report as YAML after the run.
  bool ExportReportToYAML = false;
  /// Do not publish the reports to the dashboard.
  bool DisablePelmoReport = false;
};

/// What the engine needs of the actions of a pipeline: by default the
/// pipeline's own actions; tests plug in scripted ones.
class PipelineActions {
 public:
  virtual ~PipelineActions() = default;
  /// The pipeline's action identifiers, ascending.
  virtual std::vector<std::string> Identifiers(pipeline::Pipeline& p) = 0;
  /// The action has a handler (its kind is supported).
  virtual bool HasHandler(pipeline::Pipeline& p, const std::string& id) = 0;
  /// The action created or updated its request in this run.
  virtual bool Published(pipeline::Pipeline& p, const std::string& id) = 0;
  /// The action's cleanup key; empty when it has no SCM handler.
  virtual std::string CleanupKey(pipeline::Pipeline& p, const std::string& id) = 0;
  /// The address of the action's open request, empty when none is open.
  virtual Result<std::string> OpenRequestLink(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                                              const std::string& id) = 0;
  /// Creates or updates (or, in dry run, describes) the pipeline's requests.
  virtual Status RunActions(const pipeline::resource::Context& ctx, pipeline::Pipeline& p) = 0;
  /// Cleans the requests of earlier runs whose keys are not in `handled`,
  /// adding each key it cleans.
  virtual Status RunCleanActions(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                                 std::set<std::string>& handled) = 0;
};

/// A pipeline without actions: nothing to do (tests, tools that run none).
std::shared_ptr<PipelineActions> NoPipelineActions();
/// The actions the pipelines' manifests declare; the engine's default.
std::shared_ptr<PipelineActions> PipelineActionsOfManifests();

/// The run engine of the process.
class Engine {
 public:
  Engine();

  /// One pipeline per loaded or generated document, in run order after Prepare.
  std::vector<std::shared_ptr<pipeline::Pipeline>> Pipelines;
  EngineOptions Options;
  /// "✗" reports of manifests that failed to load, then the pipelines' reports of the run.
  reports::Reports Reports;

  /// The documents behind Pipelines: entry i belongs to pipeline i.
  const std::vector<std::shared_ptr<pipeline::config::Config>>& Configurations() const { return configurations; }
  /// Appends a pipeline with its document (the autodiscovery loader does).
  void AddPipeline(std::shared_ptr<pipeline::Pipeline> p, std::shared_ptr<pipeline::config::Config> document);

  /// The tracer every span of the engine is started from; null: no spans.
  void SetTracer(telemetry::TracerProvider* tracer) { this->tracer = tracer; }

  // ------------------------------------------------------------ seams

  /// The actions of pipelines.
  std::shared_ptr<PipelineActions> Actions;
  /// Autodiscovery: (engine, context, default crawlers) → error. Does nothing by default.
  std::function<Status(Engine&, const pipeline::resource::Context&, bool)> AutoDiscovery;
  /// What the autodiscovery step could not do (its pipelines that could be
  /// made were added); empty() when nothing failed. Show and Run end with it.
  Error AutoDiscoveryError;
  /// The clone errors by directory, shared with the clone tasks.
  std::shared_ptr<FailedClones> failedSCMMap() {
    clones();
    return failedClones;
  }
  /// Report publishing to the dashboard. Does nothing by default.
  std::function<Status(Engine&, const pipeline::resource::Context&)> PublishReports;
  /// The outcome of the last run's publishing; empty() when none failed.
  const Error& PublishError() const { return publishError; }

  // ------------------------------------------------------------ phases

  /// Loads, clones, lets autodiscovery add pipelines and orders them.
  Status Prepare(const pipeline::resource::Context& ctx);
  /// Runs every pipeline and the phases after them.
  Status Run(const pipeline::resource::Context& ctx);

  /// Loads every manifest set into documents and pipelines.
  Status LoadConfigurations();
  /// Clones the repositories of every pipeline loaded so far.
  Status InitSCM();
  /// Runs the autodiscovery seam with the engine's failed-clone map in place.
  Status LoadAutoDiscovery(const pipeline::resource::Context& ctx, bool defaultCrawlers);
  /// Sorts Pipelines (and the documents) into run order.
  Status OrderPipelines();

  /// Clones the repositories of `pipelines` as one batch, joined before it
  /// returns; failures go to the engine's failed-clone map. With `announce`
  /// the number of distinct repositories is logged before the join.
  Status CloneBatch(const std::vector<std::shared_ptr<pipeline::Pipeline>>& pipelines, bool announce = false);

  // ------------------------------------------------------------ steps (tested on their own)

  /// The set's default manifests when it names none; true when it names one.
  bool detectManifests(size_t set);
  /// The loader's options for `file` of `set`: its partial files, values and
  /// secrets, and the engine's templating switch (no schema check).
  pipeline::config::ManifestLoadOptions loadOptions(const manifest::Manifest& set, const std::string& file,
                                          const std::vector<std::string>& partials) const;
  /// The error of the first SCM of `p` whose clone failed.
  Error failedSCMError(pipeline::Pipeline& p);
  /// An error naming every repository whose clone failed (by its SCM and
  /// masked address, else its directory); empty when every clone succeeded.
  Error CloneFailures();
  /// The `--local-checkout` choice matches an SCM of a loaded pipeline.
  Status checkLocalCheckout();

  /// Why a gated pipeline must wait for an earlier track; empty when it may run.
  std::string waitingTrack(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                           std::map<std::string, bool>& memo);
  bool hasPendingUpdate(const pipeline::resource::Context& ctx, pipeline::Pipeline& r,
                        std::map<std::string, bool>& memo);
  /// (an action's request is open, the pipeline has an action with a handler).
  std::pair<bool, bool> hasOpenAction(const pipeline::resource::Context& ctx, pipeline::Pipeline& r,
                                      std::map<std::string, bool>& memo);

  /// URL → working branches on which some target did not end "✔" or "⚠".
  std::map<std::string, std::vector<std::string>> inconclusiveSCMBranches();
  /// URL → working branch → the first handler seen for it.
  std::map<std::string, std::map<std::string, std::shared_ptr<pipeline::scm::ScmHandler>>> getUniqueTargetSCMTargets();
  /// Copies every log line into the console tails of the pipelines working on the branch.
  std::function<void()> captureSCMConsoleOutput(const std::string& url, const std::string& branch);

  Status pushSCMCommits();
  Status runActions(const pipeline::resource::Context& ctx);
  std::set<std::string> handledCleanupKeys();
  Status pruneSCMBranches();
  Status exportReportToYAML();
  Status showReports();

 private:
  std::shared_ptr<telemetry::Span> startSpan(const std::string& name, const std::shared_ptr<telemetry::Span>& parent);
  FailedClones& clones();
  /// Loads one manifest file of a set; false when loading must stop (`stop` holds the error).
  bool loadManifestFile(const manifest::Manifest& set, const std::string& file,
                        const std::vector<std::string>& partials, std::vector<Error>& errors, Error& stop);
  Status expandSearchScms(std::vector<pipeline::config::Config>& documents);
  bool takesPartInActions(pipeline::Pipeline& p);
  /// The pipelines (and manifests) that failed in the run.
  int failedPipelineCount() const;

  std::vector<std::shared_ptr<pipeline::config::Config>> configurations;
  telemetry::TracerProvider* tracer = nullptr;
  std::shared_ptr<pipeline::cache::SourceCache> sourceCache;
  Error publishError;
  std::shared_ptr<FailedClones> failedClones;
};

/// Whether the working branch of one of `r`'s targets exists on the remote
/// (branches equal to their target branch are not asked about).
bool hasRemoteWorkingBranch(pipeline::Pipeline& r, std::map<std::string, bool>& memo);
/// Marks `p` skipped ("-") because its gate waits, with `reason` on every target.
void skipWaitingPipeline(pipeline::Pipeline& p, const std::string& reason);

/// The file context of a load or Init error: the manifest file, its partial
/// files when there are any, and the error's text.
std::string withFileContext(const std::string& file, const std::vector<std::string>& partials, const Error& err);

/// "failed loading pipeline(s)" followed by every error, one per line.
Error combineLoadErrors(const std::vector<Error>& errors);

/// One copy of document `k` per settings found, the SCM `scmID` of each copy
/// set to `kind` with those settings; the first copy replaces document k, the
/// others are appended. An empty list fails with "no scm discovered for %s scm %q".
Result<std::vector<pipeline::config::Config>> expandSCMConfigurations(std::vector<pipeline::config::Config> documents,
                                                                      size_t k, const std::string& scmID,
                                                                      const std::string& kind,
                                                                      const std::vector<record::Any>& specs);

}  // namespace korvatine::core::engine
