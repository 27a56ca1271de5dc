#pragma once
// Pushing and pruning one working branch of one repository, after the
// pipelines ran.

#include <string>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::core::engine {

/// What pushing one branch did.
struct branchPush {
  bool pushed = false;
  /// The push replaced the remote branch.
  bool reset = false;
};

/// Pushes `branch` through `handler` when the remote branch lags behind;
/// an inconclusive branch (a target on it did not succeed) is left alone.
Result<branchPush> pushSCMBranch(pipeline::scm::ScmHandler& handler, const std::string& url,
                                 const std::string& branch, bool inconclusive);

/// Deletes the working branch when it carries nothing beyond its target
/// branch; inconclusive branches and branches equal to the target branch stay.
Status pruneSCMBranch(pipeline::scm::ScmHandler& handler, const std::string& url, const std::string& branch,
                      bool inconclusive);

}  // namespace korvatine::core::engine
