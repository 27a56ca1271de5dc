#pragma once
// The pipeline's side of actions, run by the engine after every pipeline of
// the run has run: each action turns the results of the targets on its SCM
// into its report and opens or updates its request (or, in dry run or
// without push, only describes it); afterwards the actions not published in
// this run clean up the requests earlier runs left open.
//
// The operations read and write the pipeline through a PipelineView, whose
// members refer to the pipeline's own fields, so that re-rendering (Update)
// is seen at once:
//
//   action::PipelineView view{.Name = p.Name, .ID = p.ID, ..., .Update = [&] { return p.Update(); }};
//   if (auto st = action::RunActions(ctx, view); !st) ...
//   ...
//   if (auto st = action::RunCleanActions(ctx, view, handled); !st) ...

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/pipeline/target/target.hpp"
#include "pkg/core/reports/pipeline_report.hpp"

namespace korvatine::core::pipeline::action {

/// What the actions of one pipeline read and write of it. Every member
/// refers to the pipeline's field of the same meaning and must outlive the
/// call.
struct PipelineView {
  /// The pipeline's display name (refreshed by Update).
  const std::string& Name;
  /// The pipeline identifier.
  const std::string& ID;
  /// The name as first computed, before any re-rendering.
  const std::string& UnrenderedName;
  /// Target identifier to run-time target: its configuration's `name` and `scmid`.
  const std::map<std::string, target::Target>& Targets;
  /// SCM identifier to SCM, re-created by Update.
  const std::map<std::string, scm::Scm>& SCMs;
  /// Action identifier to action record; a published action is stored back.
  std::map<std::string, Action>& Actions;
  /// The pipeline report: its target results are read, action reports entered.
  reports::Report& Report;
  /// The run's dry-run and push switches.
  bool DryRun = false;
  bool Push = false;
  /// The manifest's `name` and deprecated `title` (refreshed by Update).
  const std::string& ManifestName;
  const std::string& ManifestTitle;
  /// The manifest's `actions` entries (refreshed by Update).
  const std::map<std::string, Config>& ActionConfigs;
  /// Re-renders the pipeline with the results so far.
  std::function<Status()> Update;
};

/// Targets sorted by their result mark, each list in input order.
struct TargetsByResult {
  std::vector<std::string> Failed;     ///< "✗"
  std::vector<std::string> Changed;    ///< "⚠"
  std::vector<std::string> Succeeded;  ///< "✔"
  std::vector<std::string> Skipped;    ///< "-"
};

/// Check keys of the actions whose existing request was already looked up,
/// for the whole process: the first associated target's result SCM
/// identifier followed by the pipeline identifier. Only ever appended to.
std::vector<std::string>& CheckedPipelines();

/// Runs every action of the pipeline. Fails, and stops at that action, when
/// the action's SCM is not among the pipeline's, when its handler cannot be
/// rebuilt and when creating the request fails; everything else is logged.
Status RunActions(const resource::Context& ctx, PipelineView& pipeline);

/// Asks the handler of every action not published in this run to clean up,
/// once per clean-up key across the pipelines sharing `handled`. Nothing
/// happens in dry run. Every action is tried; the failures come back together.
Status RunCleanActions(const resource::Context& ctx, PipelineView& pipeline, std::map<std::string, bool>& handled);

/// Sorts `ids` by the result marks of the pipeline report's target results;
/// a target with any other mark (or none) is in no list.
TargetsByResult GetTargetsIDByResult(const PipelineView& pipeline, const std::vector<std::string>& ids);

/// The targets whose `scmid` is the `scmid` of the action record `actionID`,
/// in identifier order.
Result<std::vector<std::string>> searchAssociatedTargetsID(const PipelineView& pipeline, const std::string& actionID);

/// Fills an empty action title: the manifest name, else its deprecated
/// title, else the first titled target of the action's report.
void detectActionTitle(const PipelineView& pipeline, Action& action);

/// The identifier all action reports of the pipeline share: SHA-256 of the
/// unrendered name (of the name when that is empty), lower-case hexadecimal.
std::string actionReportID(const PipelineView& pipeline);

}  // namespace korvatine::core::pipeline::action
