// The phases after pushing: actions and the cleanup of earlier requests,
// pruning of working branches, the YAML export and the run summary.

#include "lib/format/format.hpp"
#include "pkg/core/engine/branches.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/engine/summary.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::engine {

namespace {

}  // namespace

// Both passes of runActions ask this, so the cleanup pass leaves out the same pipelines as the
// publishing pass: those without actions, those still waiting and those whose SCM failed.
bool Engine::takesPartInActions(pipeline::Pipeline& p) {
  if (Actions->Identifiers(p).empty()) return false;
  if (p.IsWaiting()) return false;
  return failedSCMError(p).empty();
}

// Gathers the cleanup keys of actions published in this run, plus those of pipelines that could
// not act because they wait or their SCM failed. Empty keys are left out, and pipelines sharing a
// key give one entry.
std::set<std::string> Engine::handledCleanupKeys() {
  std::set<std::string> keys;
  for (const auto& p : Pipelines) {
    bool skipped = p->IsWaiting() || !failedSCMError(*p).empty();
    for (const auto& id : Actions->Identifiers(*p)) {
      std::string key = Actions->CleanupKey(*p, id);
      if (!key.empty() && (skipped || Actions->Published(*p, id))) keys.insert(key);
    }
  }
  return keys;
}

// A failing pipeline is marked FAILURE and its error is kept, but the loop goes on, so one bad
// action stops neither the other pipelines nor the cleanup.
Status Engine::runActions(const pipeline::resource::Context& ctx) {
  log::Title("Actions");
  std::vector<std::string> errors;

  for (const auto& p : Pipelines) {
    if (!takesPartInActions(*p)) continue;
    auto stop = p->CaptureConsoleOutput();
    if (auto st = Actions->RunActions(ctx, *p); !st) {
      std::string text = telemetry::SanitizeError(st.error());
      errors.push_back(text);
      p->Report.Result = result::FAILURE;
      log::Errorf("action stage:\t%q", text);
    }
    stop();
  }

  log::Infof("Cleaning up actions published by previous executions");
  // Computed once the first pass has ended, because Published must reflect the whole run: a key
  // published by the last pipeline has to be known when the first one is cleaned.
  auto handled = handledCleanupKeys();
  for (const auto& p : Pipelines) {
    if (!takesPartInActions(*p)) continue;
    auto stop = p->CaptureConsoleOutput();
    if (auto st = Actions->RunCleanActions(ctx, *p, handled); !st) {
      std::string text = telemetry::SanitizeError(st.error());
      errors.push_back("cleaning: " + text);
      p->Report.Result = result::FAILURE;
      log::Errorf("cleaning action stage:\t%q", text);
    }
    stop();
  }

  if (errors.empty()) return {};
  return fail(format("errors occurred while running actions:\n\t* %s", strings::Join(errors, "\n\t* ")));
}

// Walks the working branches by repository URL and then by branch; a failed prune is logged and
// collected while the remaining branches are still handled.
Status Engine::pruneSCMBranches() {
  auto handlers = getUniqueTargetSCMTargets();
  auto inconclusive = inconclusiveSCMBranches();
  log::Debugf("Cleaning working branches");
  std::vector<std::string> errors;
  for (const auto& [url, branches] : handlers) {
    for (const auto& [branch, handler] : branches) {
      auto stop = captureSCMConsoleOutput(url, branch);
      // Stays false when the URL is missing from the inconclusive map.
      bool isInconclusive = false;
      if (auto it = inconclusive.find(url); it != inconclusive.end())
        isInconclusive = std::find(it->second.begin(), it->second.end(), branch) != it->second.end();
      if (auto st = pruneSCMBranch(*handler, url, branch, isInconclusive); !st) {
        log::Errorf("%s", st.error().message());
        errors.push_back(st.error().message());
      }
      stop();
    }
  }
  if (errors.empty()) return {};
  return fail(format("errors occurred while cleaning working branches:\n\t* %s", strings::Join(errors, "\n\t* ")));
}

Status Engine::exportReportToYAML() {
  log::Title("Report");
  std::vector<std::string> errors;
  for (const auto& p : Pipelines) {
    auto path = p->Report.ExportToYAML("");
    if (!path) {
      errors.push_back(format("%s: %s", p->Name, telemetry::SanitizeError(path.error())));
      continue;
    }
    // An export can succeed with an empty path; then there is no file to announce.
    if (!path->empty()) log::Infof("%s:\n\t=> %q", p->Name, *path);
  }
  if (errors.empty()) return {};
  return fail(format("errors occurred while exporting report:\n\t* %s", strings::Join(errors, "\n\t* ")));
}

// The qualified name reaches the free function; unqualified, the call would find this member.
Status Engine::showReports() { return engine::showReports(Reports); }

}  // namespace korvatine::core::engine
