#pragma once
// The contract of a shell success criterion: what decides whether the
// command succeeded as a source, passes as a condition and changed anything
// as a target. The criteria live in success/<kind>.

#include <string>

#include "lib/errors/errors.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::resources::shell {

/// A criterion, bound to the exit code and output of its resource's last
/// command, which it reads only when a result is asked for.
class Evaluator {
 public:
  virtual ~Evaluator() = default;
  /// Pass or fail of a condition.
  virtual Result<bool> ConditionResult() = 0;
  /// After the command ran in `workingDir`.
  virtual Status PostCommand(const std::string& workingDir) = 0;
  /// Before the script is written and the command starts in `workingDir`.
  virtual Status PreCommand(const std::string& workingDir) = 0;
  /// Fills the source result, or fails.
  virtual Status SourceResult(core::result::Source& result) = 0;
  /// Whether a target changed something.
  virtual Result<bool> TargetResult() = 0;
};

}  // namespace korvatine::plugins::resources::shell
