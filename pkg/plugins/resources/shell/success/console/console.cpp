/*
 * Judges a finished shell command by its exit code, read through the stored pointers at the moment
 * a result is asked for, so the command must have run and filled both values before then.
 */
#include "pkg/plugins/resources/shell/success/console/console.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::shell::success::console {

Status Console::SourceResult(core::result::Source& result) {
  if (*exitCode_ != 0) return fail(format("shell command failed. Expected exit code 0 but got %d", *exitCode_));
  result.Information = *output_;
  result.Result = core::result::SUCCESS;
  result.Description = "shell command executed successfully";
  return {};
}

// A non-zero code is logged and gives false here, while a source or target turns it into an error.
Result<bool> Console::ConditionResult() {
  if (*exitCode_ == 0) return true;
  core::log::Infof("shell command failed. Expected exit code 0 but got %d", *exitCode_);
  return false;
}

Result<bool> Console::TargetResult() {
  if (*exitCode_ != 0) return fail(format("shell command failed. Expected exit code 0 but got %d", *exitCode_));
  return !output_->empty();
}

}  // namespace korvatine::plugins::resources::shell::success::console
