/*
 * Publishes or removes the working branch of an SCM once targets have run, driving both through
 * the handler passed in. Each function does nothing when the run was inconclusive, then checks
 * whether there is work left before it touches the remote. URLs are redacted and handler errors
 * sanitized before they reach a log line or a returned error.
 */
#include "pkg/core/engine/branches.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

using redact::URL;
using telemetry::SanitizeError;

Result<branchPush> pushSCMBranch(pipeline::scm::ScmHandler& handler, const std::string& url,
                                 const std::string& branch, bool inconclusive) {
  // Tested before any handler call, so an inconclusive run neither queries the remote nor changes
  // the checkout.
  if (inconclusive) {
    log::Debugf("Not publishing branch %q to %q as at least one of its target(s) didn't run during this execution\n",
                branch, URL(url));
    return branchPush{};
  }
  auto upToDate = handler.IsRemoteBranchUpToDate();
  if (!upToDate)
    return fail(format("checking remote branch status for %q on branch %q: %s", URL(url), branch,
                       SanitizeError(upToDate.error())));
  if (*upToDate) {
    log::Debugf("No changes to push to %q on branch %q\n", URL(url), branch);
    // Nothing to push is a success, told apart from a real push only by the content of the
    // returned branchPush.
    return branchPush{};
  }
  log::Infof("\n⚠ According to the git history, some commits must be pushed to %q %q\n", URL(url), branch);
  // Checkout has to succeed before the push is tried; a failure returns here with nothing pushed.
  if (auto st = handler.Checkout(); !st)
    return fail(format("checking out git repository: %v", SanitizeError(st.error())));
  bool forced = false;
  if (auto st = handler.Push(forced); !st)
    return fail(format("pushing commits to %q on branch %q: %s", URL(url), branch, SanitizeError(st.error())));
  log::Debugf("Pushed changes to %q on branch %q: %t\n", URL(url), branch, forced);
  // Reports `forced` as it stands after Push, which receives the variable as its argument.
  return branchPush{true, forced};
}

Status pruneSCMBranch(pipeline::scm::ScmHandler& handler, const std::string& url, const std::string& /*branch*/,
                      bool inconclusive) {
  // The messages name the branch the handler works on, the one it would delete.
  auto branches = handler.GetBranches();
  if (inconclusive) {
    log::Debugf(
        "Not cleaning working branch %q on %q as at least one of its target(s) didn't run during this execution\n",
        branches.Working, URL(url));
    return {};
  }
  // Guards the target branch: when the handler works directly on it, cleaning would delete the
  // branch that changes are meant for.
  if (branches.Working == branches.Target) {
    log::Debugf("Skipping cleaning working branch %q on %q (same as target branch)\n", branches.Working, URL(url));
    return {};
  }
  auto removed = handler.CleanWorkingBranch();
  if (!removed)
    return fail(format("cleaning working branch on %q for branch %q: %s", URL(url), branches.Working,
                       SanitizeError(removed.error())));
  // A false result means nothing was removed, which counts as success and isn't logged.
  if (*removed) log::Debugf("cleaning working branch %q for %q\n", branches.Working, URL(url));
  return {};
}

}  // namespace korvatine::core::engine
