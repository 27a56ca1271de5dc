/*
 * Runs the actions of a pipeline once its targets have results, and later cleans up requests that
 * were not published in this run. RunActions groups the targets that share an action's SCM by
 * result: changed targets lead to a created or updated request, or to a description of it in a dry
 * run, and otherwise an existing request is looked up. Reports are shared with the pipeline
 * report, so they fill in as the run proceeds. RunCleanActions relies on the Published mark that
 * RunActions stores back into the pipeline, so it has to run afterwards.
 */
#include "pkg/core/pipeline/action/run.hpp"

#include <algorithm>
#include <memory>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::action {

namespace {

// The result record of a target: the pipeline report's, else the target's own.
std::shared_ptr<result::Target> targetResult(const PipelineView& p, const std::string& id) {
  // A null entry in the report counts as absent and falls through to the target's own result.
  // Callers must handle null, which is returned when neither place has one.
  if (auto it = p.Report.Targets.find(id); it != p.Report.Targets.end() && it->second) return it->second;
  if (auto it = p.Targets.find(id); it != p.Targets.end() && it->second.Result) return it->second.Result;
  return nullptr;
}

std::string targetName(const PipelineView& p, const std::string& id) {
  auto it = p.Targets.find(id);
  return it == p.Targets.end() ? "" : it->second.Config.ResourceConfig.Name;
}

// Unlike detectActionTitle, this falls back to the pipeline's name, never to a target's title.
std::string pipelineTitle(const PipelineView& p) {
  if (!p.ManifestName.empty()) return p.ManifestName;
  if (!p.ManifestTitle.empty()) return p.ManifestTitle;
  return p.Name;
}

}  // namespace

// The list lives as long as the process and is handed out by reference, so RunActions can append
// to it and a key checked for one pipeline is remembered in later calls.
std::vector<std::string>& CheckedPipelines() {
  static std::vector<std::string> checked;
  return checked;
}

// Each list keeps the order of `ids`. A target without a result record, or with a mark other than
// these four, lands in no list, so the sizes may add up to less than the number of ids.
TargetsByResult GetTargetsIDByResult(const PipelineView& pipeline, const std::vector<std::string>& ids) {
  TargetsByResult out;
  for (const auto& id : ids) {
    auto it = pipeline.Report.Targets.find(id);
    if (it == pipeline.Report.Targets.end() || !it->second) continue;
    const std::string& mark = it->second->Result;
    if (mark == result::FAILURE) out.Failed.push_back(id);
    else if (mark == result::ATTENTION) out.Changed.push_back(id);
    else if (mark == result::SUCCESS) out.Succeeded.push_back(id);
    else if (mark == result::SKIPPED) out.Skipped.push_back(id);
  }
  return out;
}

// An unknown action and an action without an scm id give the same error. An id that no target uses
// is not an error and yields an empty list.
Result<std::vector<std::string>> searchAssociatedTargetsID(const PipelineView& pipeline, const std::string& actionID) {
  std::string scmID;
  if (auto it = pipeline.Actions.find(actionID); it != pipeline.Actions.end()) scmID = it->second.Config.ScmID;
  if (scmID.empty()) return fail(format("scmid %q not found for the action id %q", scmID, actionID));
  std::vector<std::string> ids;
  for (const auto& [id, target] : pipeline.Targets)
    if (target.Config.ResourceConfig.SCMID == scmID) ids.push_back(id);
  return ids;
}

// Keeps a title that is already set, then tries the manifest name, the manifest title and the
// first titled target of the report. The title stays empty when none of them has one.
void detectActionTitle(const PipelineView& pipeline, Action& action) {
  if (!action.Title.empty()) return;
  if (!pipeline.ManifestName.empty()) {
    action.Title = pipeline.ManifestName;
    return;
  }
  if (!pipeline.ManifestTitle.empty()) {
    action.Title = pipeline.ManifestTitle;
    return;
  }
  if (action.Report.Targets.empty()) {
    log::Debugf("We don't know how to name the action");
    return;
  }
  for (const auto& t : action.Report.Targets) {
    if (!t.Title.empty()) {
      action.Title = t.Title;
      return;
    }
  }
}

// When UnrenderedName is set, the ID does not change with Name, so runs that differ only in Name
// share an ID.
std::string actionReportID(const PipelineView& pipeline) {
  return hash::Sha256Hex(pipeline.UnrenderedName.empty() ? pipeline.Name : pipeline.UnrenderedName);
}

Status RunActions(const resource::Context& ctx, PipelineView& p) {
  if (p.Actions.empty()) {
    log::Debugf("No action found for pipeline %q", p.Name);
    return {};
  }
  if (p.Targets.empty()) {
    log::Debugf("No target found for pipeline %q, skipping depends on action", p.Name);
    return {};
  }

  // Identifiers first: storing a published action back must not disturb the walk.
  std::vector<std::string> actionIDs;
  for (const auto& [id, a] : p.Actions) actionIDs.push_back(id);

  bool headerShown = false;
  for (const auto& id : actionIDs) {
    if (p.Update) {
      // Update runs again before each action, so an action sees what earlier ones left behind. A
      // failure skips this action only.
      if (auto st = p.Update(); !st) {
        log::Errorf("Pipeline %q failed to update: %s", p.Name, st.error().message());
        continue;
      }
    }
    // The lookup has to follow Update, which works on the same pipeline and may have changed the
    // entry.
    auto recordIt = p.Actions.find(id);
    if (recordIt == p.Actions.end()) continue;
    const Action& record = recordIt->second;

    Action action = record;
    auto entry = p.ActionConfigs.find(id);
    // The title is taken afresh from the configuration, not from the stored action, so that
    // detectActionTitle can fill in an empty one.
    action.Title = entry != p.ActionConfigs.end() ? entry->second.Title : record.Config.Title;
    detectActionTitle(p, action);

    if (!headerShown) {
      headerShown = true;
      log::Infof("\n---");
      log::Infof("Pipeline Name\t: %s", p.Name);
      log::Infof("Pipeline ID\t: %s", p.ID);
      log::Infof("Dry run\t\t: %t", p.DryRun);
    }
    if (action.Scm.Handler) log::Infof("Repository\t: %s", action.Scm.Handler->Summary());
    log::Infof("Action\t\t: %s\n", action.Title);
    log::Infof("---\n\n");

    auto associated = searchAssociatedTargetsID(p, id);
    if (!associated) {
      log::Errorf("searching associated targets ID: %s", associated.error().message());
      continue;
    }
    if (associated->empty()) {
      log::Infof("No target found for action %q", id);
      continue;
    }

    std::string checkKey;
    // The key joins the SCM ID of the first target's result to the pipeline ID: "abc" and "p1"
    // give "abcp1". Without a result it is the pipeline ID alone.
    if (auto first = targetResult(p, associated->front())) checkKey = first->Scm.ID;
    checkKey += p.ID;

    const std::string& scmID = record.Config.ScmID;
    auto scmIt = p.SCMs.find(scmID);
    // A missing SCM ends the whole run, whereas the problems above only skip one action.
    if (scmIt == p.SCMs.end()) return fail(format("scm id %q couldn't be found", scmID));

    // SCM and configuration are replaced before action.Update below, which builds the handler from
    // them.
    action.Scm = scmIt->second;
    if (entry != p.ActionConfigs.end()) action.Config = entry->second;
    // The pipeline report holds this run's report of the action from here
    // on, whatever happens to the action afterwards.
    auto report = std::make_shared<reports::Action>(action.Report);
    p.Report.Actions[id] = report;
    if (auto st = action.Update(); !st) return fail(st.error());

    TargetsByResult byResult = GetTargetsIDByResult(p, *associated);
    const size_t total = associated->size();
    // Failed targets are reported but do not hold back the others: with one failed and one changed
    // target out of three, the log says 1/3 and the request is still made for the changed one.
    if (!byResult.Failed.empty()) {
      log::Warningf("%d/%d target(s) (%s) failed for action %q", byResult.Failed.size(), total,
                    strings::Join(byResult.Failed, ","), id);
      for (const auto& t : byResult.Failed) {
        auto r = targetResult(p, t);
        log::Infof("  - %s: %s — %s", targetName(p, t), r ? r->Result : "", r ? r->Description : "");
      }
      log::Infof("\n");
    }
    if (!byResult.Skipped.empty())
      log::Debugf("%d/%d target(s) (%s) skipped for action %q", byResult.Skipped.size(), total,
                  strings::Join(byResult.Skipped, ","), id);

    if (!byResult.Changed.empty()) {
      bool reset = false;
      // All associated targets are asked, not just the changed ones, since they share the SCM and
      // one reset branch is enough to replace the old description.
      for (const auto& t : *associated)
        if (auto r = targetResult(p, t); r && r->Scm.BranchReset) reset = true;

      for (const auto& t : byResult.Changed) {
        auto r = targetResult(p, t);
        reports::ActionTarget target;
        target.ID = hash::Sha256Hex(t);
        target.Title = targetName(p, t);
        if (r) {
          target.Description = r->Description;
          for (const auto& c : r->Changelogs) target.Changelogs.push_back({c.Title, c.Body});
        }
        report->Targets.push_back(std::move(target));
      }
      report->ID = actionReportID(p);
      report->Title = action.Title;
      report->PipelineTitle = pipelineTitle(p);
      if (!action.Config.DisablePipelineURL) report->UpdatePipelineURL();

      if (reset) log::Warningf("Git branch reset detected, the action must reset previous action description");

      // A dry run, or a run without push, stops here: the expected request goes into the report
      // and the action is not marked as published.
      if (p.DryRun || !p.Push) {
        log::Infof("An action of kind %q is expected.", action.Config.Kind);
        // The text is rendered before Description and DryRun are set on the report, so it does not
        // contain itself.
        std::string description =
            format("The expected action would have the following information:\n\n## Title:\n%s\n\n\n## Report:\n\n%s\n\n=====\n",
                   action.Title, report->String());
        log::Debugf("%s", strings::ReplaceAll(description, "\n", "\n\t|\t"));
        report->Description = description;
        report->DryRun = true;
        continue;
      }

      // An action of an unsupported kind has nothing to create its request with.
      if (!action.Handler) continue;
      if (auto st = action.Handler->CreateAction(ctx, *report, reset); !st) return fail(st.error());
      // Reached only after the request was created. Storing the action back is what lets
      // RunCleanActions see that it was published; `action` is moved from and must not be used
      // afterwards.
      action.Published = true;
      action.Report = *report;
      p.Actions[id] = std::move(action);
      continue;
    }

    // Without changed targets nothing is created; the handler is only asked whether a request is
    // already open, and a failed check is a warning rather than an error.
    if (!action.Handler) continue;
    auto& checked = CheckedPipelines();
    if (std::find(checked.begin(), checked.end(), checkKey) != checked.end()) continue;
    if (auto st = action.Handler->CheckActionExist(ctx, *report); !st)
      log::Warningf("Action %q failed: %s", id, st.error().message());
    checked.push_back(checkKey);
    if (report->Link.empty()) log::Infof("No follow up action needed");
  }
  return {};
}

// `handled` belongs to the caller and carries cleanup keys from one call to the next, so actions
// of several pipelines that make the same request are cleaned once.
Status RunCleanActions(const resource::Context& ctx, PipelineView& p, std::map<std::string, bool>& handled) {
  if (p.Targets.empty() || p.Actions.empty()) return {};
  std::vector<std::string> errors;
  for (auto& [id, action] : p.Actions) {
    if (p.DryRun || !action.Handler) continue;
    if (action.Published) {
      log::Debugf("Action %q published during this execution, skipping its cleanup", id);
      continue;
    }
    std::string key = action.CleanupKey();
    // An empty key means the SCM has no handler, so duplicates cannot be recognised and the action
    // is cleaned regardless. Other keys are marked before the cleanup, so a failed one is not
    // repeated by a duplicate.
    if (!key.empty()) {
      if (handled.contains(key)) continue;
      handled[key] = true;
    }
    // Errors are collected rather than returned at once, so one failing cleanup does not keep the
    // remaining actions from theirs.
    if (auto st = action.Handler->CleanAction(ctx, action.Report); !st) errors.push_back(st.error().message());
  }
  if (errors.empty()) return {};
  log::Errorf("Failed to clean up action(s): %s", strings::Join(errors, ", "));
  for (const auto& e : errors) log::Errorf("  - %s", e);
  return fail(format("failed to clean up action(s):\n\t%s", strings::Join(errors, "\n\t* ")));
}

}  // namespace korvatine::core::pipeline::action
