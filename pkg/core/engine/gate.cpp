// Rollout gates at run time: a later track waits while an earlier track of
// its gate still has a pending update.

#include "lib/format/format.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::engine {

// The remote question of a pipeline without actions: does the working
// branch of one of its targets exist on the remote?
bool hasRemoteWorkingBranch(pipeline::Pipeline& r, std::map<std::string, bool>& memo) {
  for (auto& [id, t] : r.Targets) {
    if (!t.Scm) continue;
    auto branches = t.Scm->GetBranches();
    if (branches.Working == branches.Target) continue;
    std::string key = "branch#" + t.Scm->GetURL() + "#" + branches.Working;
    bool exists = false;
    if (auto it = memo.find(key); it != memo.end()) {
      exists = it->second;
    } else {
      auto answer = t.Scm->IsRemoteWorkingBranchExist();
      if (!answer) {
        log::Warningf("checking if remote branch %q exists: %s", branches.Working,
                      telemetry::SanitizeError(answer.error()));
        exists = true;
      } else {
        exists = *answer;
        memo[key] = exists;
      }
    }
    if (exists) return true;
  }
  return false;
}

void skipWaitingPipeline(pipeline::Pipeline& p, const std::string& reason) {
  log::Infof("%s Skipping pipeline %q: %s", result::SKIPPED, p.Name, reason);
  p.Report.Result = result::SKIPPED;
  if (p.Gate) p.Gate->Waiting = true;
  for (auto& [id, t] : p.Targets)
    if (t.Result) t.Result->Description = reason;
}

std::pair<bool, bool> Engine::hasOpenAction(const pipeline::resource::Context& ctx, pipeline::Pipeline& r,
                                            std::map<std::string, bool>& memo) {
  bool hasAction = false;
  for (const auto& id : Actions->Identifiers(r)) {
    if (!Actions->HasHandler(r, id)) continue;
    hasAction = true;
    std::string key = "action#" + r.ID + "#" + id;
    bool open = false;
    if (auto it = memo.find(key); it != memo.end()) {
      open = it->second;
    } else {
      auto link = Actions->OpenRequestLink(ctx, r, id);
      if (!link) {
        log::Warningf("checking if action %q of pipeline %q is still open: %s", id, r.Name,
                      telemetry::SanitizeError(link.error()));
        return {true, true};
      }
      open = !link->empty();
      memo[key] = open;
    }
    if (open) return {true, true};
  }
  return {false, hasAction};
}

bool Engine::hasPendingUpdate(const pipeline::resource::Context& ctx, pipeline::Pipeline& r,
                              std::map<std::string, bool>& memo) {
  if (r.Report.Result == result::ATTENTION) return true;
  for (const auto& [id, t] : r.Targets)
    if (t.Result && (t.Result->Result == result::ATTENTION || t.Result->Changed)) return true;

  auto [open, hasAction] = hasOpenAction(ctx, r, memo);
  bool answer = hasAction ? open : hasRemoteWorkingBranch(r, memo);
  if (!answer && r.Report.Result == result::FAILURE) {
    std::string key = "failure#" + r.ID;
    if (memo.find(key) == memo.end()) {
      memo[key] = true;
      log::Warningf("pipeline %q, for track %q, failed without changing anything: later tracks don't wait for it",
                    r.Name, r.Gate ? r.Gate->Track : std::string());
    }
  }
  return answer;
}

std::string Engine::waitingTrack(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                                 std::map<std::string, bool>& memo) {
  if (!p.Gate || p.Gate->Rank == 0 || p.Gate->NoWait) return "";
  for (const auto& r : Pipelines) {
    if (r.get() == &p || !r->Gate || r->Gate->Key != p.Gate->Key || r->Gate->Rank >= p.Gate->Rank) continue;
    if (hasPendingUpdate(ctx, *r, memo)) return format("waiting for the pending update of track %q", r->Gate->Track);
  }
  return "";
}

}  // namespace korvatine::core::engine
