#pragma once
// The run state of one manifest document: its sources, conditions, targets
// and SCMs, built from the document by Init, kept in step with the document
// by Update (re-rendering before every resource), run by Run in dependency
// order, and the Report the run fills.
//
//   Pipeline p;
//   if (auto st = p.Init(document, options); !st) ...   // a failed report for the engine
//   p.SourceCache = runCache;
//   auto stop = p.CaptureConsoleOutput();
//   auto st = p.Run(ctx);
//   stop();
//   p.SaveConsoleOutput();
//   // p.Report: marks, identifiers, graph; p.Status() for the console.
//
// Every resource's result record is shared with the report, so whatever a
// resource writes into it is in the report at once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/io/writer.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/cache/cache.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/core/pipeline/condition/condition.hpp"
#include "pkg/core/pipeline/graph.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/pipeline/source/source.hpp"
#include "pkg/core/pipeline/target/target.hpp"
#include "pkg/core/reports/pipeline_report.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::pipeline {

/// Something went wrong in a resource the run could not go on from.
inline const Error ErrRunTargets("something went wrong during pipeline execution");

/// Report copies of a document's resources, by id, built before Init with
/// the lines building them logged: Init logs these lines again where it
/// would have built the copy, so the log stays as if it had.
struct BuiltReportConfigs {
  struct Built {
    resource::ResourceConfig config;
    std::shared_ptr<log::Recording> logged;
  };
  std::map<std::string, Built> sources, conditions, targets;
};

/// The run switches given to Init.
struct Options {
  /// Handed to every target run.
  target::Options Target;
  /// Do not look up release notes for targets.
  bool DisableChangelog = false;
  /// An existing local checkout that stands in, read-only, for the SCMs whose
  /// repository it holds; null for none.
  std::shared_ptr<const scm::LocalCheckout> LocalCheckout;
};

/// The rollout gate of a pipeline generated for an autodiscovery track.
struct Gate {
  /// Shared by the track variants of one dependency group.
  std::string Key;
  /// Position of the track in its group; 0 is the first.
  int Rank = 0;
  std::string Track;
  /// The track does not wait for earlier tracks.
  bool NoWait = false;
  /// Set by the engine while it holds the pipeline back.
  bool Waiting = false;
};

/// What one resource run gives back.
struct StageOutcome {
  /// The resource's result mark.
  std::string mark;
  /// Targets: something changed (or would in dry run).
  bool changed = false;
  /// The run's failure; empty() when none.
  Error error;
};

/// The resource step's decision: does a resource whose dependencies ran as
/// `parents` (vertex identifier to the node they handed on) run or not?
bool shouldSkipResource(const Node& node, const std::map<std::string, Node>& parents);

/// One pipeline. Not copyable: its resources share records with its report.
class Pipeline {
 public:
  Pipeline() = default;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  /// Display name: the document's `name`, else its deprecated `title`.
  std::string Name;
  /// The document's `pipelineid`.
  std::string ID;
  std::map<std::string, source::Source> Sources;
  std::map<std::string, condition::Condition> Conditions;
  std::map<std::string, target::Target> Targets;
  std::map<std::string, scm::Scm> SCMs;
  std::map<std::string, action::Action> Actions;
  reports::Report Report;
  pipeline::Options Options;
  /// The manifest document, shared with the engine; re-rendered in place.
  std::shared_ptr<config::Config> Config;
  /// Crawler kind of a generated pipeline; empty for written manifests.
  std::string CrawlerKind;
  /// Rollout gate of an autodiscovery track, or none.
  std::shared_ptr<pipeline::Gate> Gate;
  /// The run-wide source cache, set by the engine before the run.
  std::shared_ptr<cache::SourceCache> SourceCache;

  // ---------------------------------------------------------------- model

  /// Fills the pipeline from `document`. The first failure returns at once
  /// and leaves the pipeline partly filled. A resource whose kind no table
  /// holds is no failure here: it fails when it runs.
  korvatine::Status Init(std::shared_ptr<config::Config> document, pipeline::Options options);
  /// Init that takes the report copies in `prepared` instead of building them
  /// again; a resource missing from it is built as usual.
  korvatine::Status Init(std::shared_ptr<config::Config> document, pipeline::Options options,
                         BuiltReportConfigs prepared);
  /// Re-renders the document and refreshes names, SCM handlers, configs and
  /// the report's graph from it. Result records, source outputs, action
  /// handlers and reports, and the report identifier stay.
  korvatine::Status Update();
  /// Stores the Mermaid text of the graph in the report's Graph.
  korvatine::Status UpdateGraphReport();
  /// A debugging dump of names, outputs and marks.
  std::string String() const;
  /// The name computed by Init, never re-rendered.
  const std::string& UnrenderedName() const { return unrenderedName; }

  // ---------------------------------------------------------------- graph

  /// The dependency graph of the resources as configured now.
  korvatine::Result<ResourceGraph> SortedResources() const;
  /// The graph as "dot" or "mermaid" text.
  korvatine::Result<std::string> Graph(std::string_view flavor) const;

  // ---------------------------------------------------------------- run

  /// Runs every resource after the ones it depends on and sets the report's
  /// result. Fails when the graph cannot be built or walked, and when a
  /// resource step returned an error.
  korvatine::Status Run(const resource::Context& ctx);
  /// Runs one source.
  StageOutcome RunSource(const resource::Context& ctx, const std::string& id);
  /// Runs one condition with the output of its source.
  StageOutcome RunCondition(const resource::Context& ctx, const std::string& id);
  /// Runs one target with the output of its source, then looks up release notes.
  StageOutcome RunTarget(const resource::Context& ctx, const std::string& id,
                         const std::vector<std::string>& parentSources);
  /// The gate's Waiting; false without a gate.
  bool IsWaiting() const { return Gate && Gate->Waiting; }
  /// 0 for "✔", 1 for "⚠", 2 for "✗", 3 for anything else.
  log::Status Status() const;
  /// The running pipeline as template data for re-rendering: Name, ID and
  /// every resource keyed by field name ("Sources" -> id -> "Output", "Result", ...).
  Value TemplateData() const;

  // ---------------------------------------------------- console and checkout

  /// The console tail as a writer (created on first use).
  io::Writer& ConsoleOutputWriter();
  /// Copies every console line emitted from now on into the console tail,
  /// until the returned function is called.
  std::function<void()> CaptureConsoleOutput();
  /// The report's ConsoleOutput becomes the console tail's text, if there is one.
  void SaveConsoleOutput();
  /// True when one of the SCMs is served by the read-only local checkout.
  bool UsesLocalCheckout() const;

 private:
  korvatine::Status initScms(const std::string& baseDir);
  korvatine::Result<scm::Scm> newScm(const std::string& kind, const record::Any& spec, bool disabled,
                                     const std::string& baseDir, const std::string& pipelineID) const;
  void refreshName();
  GraphInput graphInput() const;
  struct BuiltGraph {
    GraphInput input;
    ResourceGraph graph;
  };
  /// The graph of the resources as configured now: the last one built while
  /// its input stays the same.
  korvatine::Result<std::shared_ptr<const BuiltGraph>> builtGraph() const;

  dag::StepResult<Node> runFlowCallback(const resource::Context& ctx, const ResourceGraph& graph,
                                        const std::string& vertex, const std::vector<dag::Outcome<Node>>& parents);
  void updateReportEntry(const std::string& category, const std::string& id,
                         const std::vector<std::string>& parentSources);
  /// Marks a resource's record failed (its run threw).
  void markFailed(const std::string& category, const std::string& id);
  void updateSource(const std::string& id, const std::string& mark);
  void updateCondition(const std::string& id, const std::string& mark);
  void updateTarget(const std::string& id, const std::string& mark);
  void logRepositoryHeader(const std::string& vertex, const std::string& category) const;
  void lookUpChangelog(const std::string& id, const std::vector<std::string>& parentSources);

  void recordSourceSpan(telemetry::Span& span, const std::string& id, const std::string& mark) const;
  void recordConditionSpan(telemetry::Span& span, const std::string& id, const std::string& mark) const;
  void recordTargetSpan(telemetry::Span& span, const std::string& id, const std::string& mark, bool changed) const;
  void logLocalCheckout() const;
  log::TailBuffer& consoleTail();

  std::mutex mu;
  telemetry::TracerProvider* tracer = nullptr;
  std::string unrenderedName;
  std::string baseDir;
  core::pathresolver::ManifestAssets assets;
  std::shared_ptr<log::TailBuffer> consoleOutput;
  // Errors of resource steps during the current run, in the order they happened.
  std::vector<std::pair<std::string, Error>> stepErrors;
  // The resources' configurations and the report's graph follow the document
  // as the last Update left it.
  bool synced = false;
  // Each configuration's strings holding "{{" by category and id, with the
  // record they were read from: a configuration set anew but equal is not
  // read again.
  mutable std::mutex configTextsMu;
  mutable std::map<std::string, std::pair<Value, std::vector<std::string>>> configTexts;
  // The graph last built with the input it was built from, and its Mermaid
  // text once written: while the input stays the same, neither is done again.
  mutable std::mutex builtMu;
  mutable std::shared_ptr<const BuiltGraph> built;
  mutable std::optional<std::string> builtMermaid;
  // The SCM handler of each resource that names an SCM, and the SCM's id.
  std::vector<std::pair<std::shared_ptr<scm::ScmHandler>*, std::string>> scmUsers;
};

/// Relative `directory` settings of an SCM entry made relative to `baseDir`
/// (nothing changes for an empty base directory).
scm::Config resolveScmDirectory(scm::Config config, const std::string& baseDir);
/// Like resolveScmDirectory, with the absolute form of the base directory
/// (the autodiscovery loader pins the SCMs it generates).
void PinScmDirectory(scm::Config& config, const std::string& baseDir);
/// Replaces every non-empty relative "directory" value (key compared without
/// regard to case) of the entry's settings by `resolve(value)`.
void updateScmDirectory(scm::Config& config, const std::function<std::string(const std::string&)>& resolve);
/// The `spec` settings as a text-keyed map; false when it is absent or no map.
std::pair<Value, bool> specToMap(const record::Any& spec);

/// The report copy of a resource's keys (credentials removed) and whether it
/// was made without settings because the resource cannot be built.
std::pair<record::Any, bool> initReportConfig(const resource::ResourceConfig& config);

/// A shell target whose SCM is the local checkout is skipped (its command
/// would run in the user's checkout); returns true and marks it "-".
bool skipLocalCheckoutShellTarget(const std::string& id, target::Target& target);

}  // namespace korvatine::core::pipeline
