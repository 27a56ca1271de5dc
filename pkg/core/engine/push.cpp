// Pushing the working branches that received commits: first target by
// target, then branch by branch for commits that are still only local.

#include <algorithm>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/engine/branches.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::engine {

using redact::URL;

namespace {

// One working branch of one clone.
struct pushFailureKey {
  std::string url;
  std::string branch;
  // Two clones can hold the same URL and branch, so the directory keeps their failures apart.
  std::string directory;
  bool operator<(const pushFailureKey& o) const {
    return std::tie(url, branch, directory) < std::tie(o.url, o.branch, o.directory);
  }
};

// A target whose push failed, with its result as it was before the attempt.
struct failedTarget {
  std::shared_ptr<result::Target> result;
  // A copy, not a pointer, because the shared result is overwritten when the attempt fails.
  result::Target before;
};

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Lists, by URL, the working branches with at least one target that has no result or one other
// than SUCCESS or ATTENTION. One such target is enough: if A succeeded and B failed on the same
// branch, the branch is listed.
std::map<std::string, std::vector<std::string>> Engine::inconclusiveSCMBranches() {
  std::map<std::string, std::vector<std::string>> table;
  for (const auto& p : Pipelines) {
    for (const auto& [id, t] : p->Targets) {
      if (!t.Scm) continue;
      if (t.Result && (t.Result->Result == result::SUCCESS || t.Result->Result == result::ATTENTION)) continue;
      auto& branches = table[t.Scm->GetURL()];
      std::string working = t.Scm->GetBranches().Working;
      if (!contains(branches, working)) branches.push_back(working);
    }
  }
  return table;
}

// When several targets share a URL and working branch, the handler of the first one met is kept.
std::map<std::string, std::map<std::string, std::shared_ptr<pipeline::scm::ScmHandler>>>
Engine::getUniqueTargetSCMTargets() {
  std::map<std::string, std::map<std::string, std::shared_ptr<pipeline::scm::ScmHandler>>> table;
  for (const auto& p : Pipelines) {
    for (const auto& [id, t] : p->Targets) {
      if (!t.Scm) continue;
      table[t.Scm->GetURL()].try_emplace(t.Scm->GetBranches().Working, t.Scm);
    }
  }
  return table;
}

// Sends log output to each pipeline that has a target on this branch, once per pipeline thanks to
// the `break`. The caller must call the returned function to end the captures; it does nothing
// when no pipeline matched.
std::function<void()> Engine::captureSCMConsoleOutput(const std::string& url, const std::string& branch) {
  std::vector<std::function<void()>> stops;
  for (const auto& p : Pipelines) {
    for (const auto& [id, t] : p->Targets) {
      if (!t.Scm || t.Scm->GetURL() != url || t.Scm->GetBranches().Working != branch) continue;
      stops.push_back(log::Capture(&p->ConsoleOutputWriter()));
      break;
    }
  }
  if (stops.empty()) return [] {};
  return [stops = std::move(stops)] {
    for (const auto& stop : stops) stop();
  };
}

// Works in two passes. The first pushes for each target marked `ToPush` and notes failures by
// clone and branch. The second goes over each registered branch once and may withdraw a noted
// failure. What remains after both makes up the returned error.
Status Engine::pushSCMCommits() {
  std::map<pushFailureKey, std::vector<std::string>> failureMessages;
  std::map<pushFailureKey, std::vector<failedTarget>> failedTargets;
  std::set<pushFailureKey> checkoutFailed;
  std::map<std::string, std::vector<std::string>> pushedBranches;
  std::map<std::string, std::map<std::string, std::shared_ptr<pipeline::scm::ScmHandler>>> branchHandlers;
  int successfulPushes = 0;
  int registeredPairs = 0;

  // Taken before the first pass, which sets FAILURE on targets whose push fails. Computed later,
  // it would count those branches as inconclusive and their failures could not be withdrawn.
  auto inconclusive = inconclusiveSCMBranches();
  log::Title("Pushing Git changes");

  // Withdraws the failures of a key whose branch reached the remote after all.
  auto clearKey = [&](const pushFailureKey& key, std::optional<bool> branchReset) {
    failureMessages.erase(key);
    checkoutFailed.erase(key);
    if (auto it = failedTargets.find(key); it != failedTargets.end()) {
      for (auto& f : it->second) {
        if (!f.result) continue;
        *f.result = f.before;
        // Set after the snapshot is restored, which would otherwise bring back the flag from
        // before the push.
        if (branchReset) f.result->Scm.BranchReset = *branchReset;
      }
      failedTargets.erase(it);
    }
  };

  for (const auto& p : Pipelines) {
    if (p->Targets.empty()) continue;
    auto stop = log::Capture(&p->ConsoleOutputWriter());
    for (auto& [id, t] : p->Targets) {
      if (!t.Scm) continue;
      std::string url = t.Scm->GetURL();
      std::string branch = t.Scm->GetBranches().Working;
      pushFailureKey key{url, branch, t.Scm->GetDirectory()};

      // Counts distinct pairs of URL and branch, also for targets with nothing to push; this is
      // the "of %d" figure logged below. The handler stored first is the one the second pass uses.
      if (branchHandlers[url].try_emplace(branch, t.Scm).second) ++registeredPairs;
      if (!t.ToPush) continue;
      // One push serves the later targets on the branch: three targets sharing it log "1 of 1"
      // after the first succeeds.
      if (contains(pushedBranches[url], branch)) {
        log::Debugf("Changes for target %q already pushed to %q on branch %q, skipping...\n",
                    t.Config.ResourceConfig.Name, URL(url), branch);
        continue;
      }

      if (auto st = t.Scm->Checkout(); !st) {
        std::string message = format("checking out git repository: %v", telemetry::SanitizeError(st.error()));
        log::Errorf("%s", message);
        failureMessages[key].push_back(message);
        // The snapshot has to be copied before the result is set to FAILURE, or withdrawing the
        // failure would restore FAILURE.
        failedTargets[key].push_back({t.Result, t.Result ? *t.Result : result::Target{}});
        checkoutFailed.insert(key);
        if (t.Result) t.Result->Result = result::FAILURE;
        continue;
      }

      result::Target before = t.Result ? *t.Result : result::Target{};
      if (auto st = t.PushCommits(); !st) {
        std::string message = telemetry::SanitizeError(st.error());
        log::Errorf("%s", message);
        failureMessages[key].push_back(message);
        failedTargets[key].push_back({t.Result, before});
        if (t.Result) t.Result->Result = result::FAILURE;
        continue;
      }
      // An earlier target may have failed on this same clone and branch; now that the push went
      // through, its result is put back.
      clearKey(key, t.Result ? std::optional<bool>(t.Result->Scm.BranchReset) : std::nullopt);
      log::Debugf("Pushed to URL: %q on branch: %q", URL(url), branch);
      pushedBranches[url].push_back(branch);
      ++successfulPushes;
    }
    stop();
  }

  if (successfulPushes > 0)
    log::Infof("Pushed changes to %d of %d SCM repositories", successfulPushes, registeredPairs);
  else
    log::Infof("No SCM repositories have changes to push");

  std::vector<std::string> branchErrors;
  for (const auto& [url, branches] : branchHandlers) {
    for (const auto& [branch, handler] : branches) {
      auto stop = captureSCMConsoleOutput(url, branch);
      pushFailureKey key{url, branch, handler->GetDirectory()};
      bool isInconclusive = false;
      if (auto it = inconclusive.find(url); it != inconclusive.end()) isInconclusive = contains(it->second, branch);
      // Runs for branches already pushed above and for inconclusive ones too; the flag tells the
      // callee which kind it is.
      auto pushed = pushSCMBranch(*handler, url, branch, isInconclusive);
      if (!pushed) {
        log::Errorf("%s", pushed.error().message());
        branchErrors.push_back(pushed.error().message());
      } else if (!isInconclusive && (pushed->pushed || !checkoutFailed.contains(key))) {
        // Reached for a conclusive branch that was pushed now, or that needed no push and had no
        // failed checkout. After a failed checkout, a pass that pushed nothing does not prove that
        // the commits arrived, so that failure stays.
        clearKey(key, pushed->pushed ? std::optional<bool>(pushed->reset) : std::nullopt);
      }
      stop();
    }
  }

  std::vector<std::string> all = branchErrors;
  // Branch errors come first, then the messages not withdrawn, ordered by URL, branch and
  // directory.
  for (const auto& [key, messages] : failureMessages) all.insert(all.end(), messages.begin(), messages.end());
  if (all.empty()) return {};
  return fail(format("errors occurred while pushing SCM commits:\n\t* %s", strings::Join(all, "\n\t* ")));
}

}  // namespace korvatine::core::engine
