/*
 * Compares a command's exit code with three configured codes and turns the match into a source,
 * condition or target result. New decodes the codes, fills in defaults, validates them and binds
 * the object to an exit code and output owned elsewhere. The result methods read both through
 * pointers on each call, so they speak about the latest run.
 */
#include "pkg/plugins/resources/shell/success/exitcode/exitcode.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::shell::success::exitcode {

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f{
      field("Warning", &Spec::Warning).doc("warning is the exit code of a target that changed something").required(),
      field("Success", &Spec::Success).doc("success is the exit code of success").required(),
      field("Failure", &Spec::Failure).doc("failure is the exit code of failure").required(),
  };
  return f;
}

Status Spec::Validate() const {
  if (Success == Failure) {
    core::log::Errorf("exit code can't be the same for success and failure - %d", Success);
    return fail("wrong exit spec");
  }
  return {};
}

Result<std::unique_ptr<ExitCode>> ExitCode::New(const Value& spec, const int* exitCode, const std::string* output) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // The defaults replace the codes only when all three are 0, and this must come before Validate,
  // which would refuse 0 against 0. Warning 2 with Success 0 and Failure 0 is kept as given and is
  // refused.
  if (s->Warning == 0 && s->Success == 0 && s->Failure == 0) {
    s->Success = 0;
    s->Failure = 1;
    s->Warning = 2;
  }
  if (auto st = s->Validate(); !st) return fail(st.error());
  if (exitCode == nullptr) return fail("exitCode pointer is not set");
  return std::unique_ptr<ExitCode>(new ExitCode(*s, exitCode, output));
}

Status ExitCode::SourceResult(core::result::Source& result) {
  if (*exitCode_ != spec_.Success)
    return fail(format("shell command failed. Expected exit code %d but got %d", spec_.Success, *exitCode_));
  result.Information = *output_;
  result.Result = core::result::SUCCESS;
  result.Description = "shell command successfully executed";
  return {};
}

Result<bool> ExitCode::ConditionResult() {
  if (*exitCode_ == spec_.Success) return true;
  // An unexpected code is an error here, not a plain false.
  return fail(format("shell command failed. Expected exit code %d but got %d", spec_.Success, *exitCode_));
}

Result<bool> ExitCode::TargetResult() {
  // The order settles overlapping codes: with Warning 0 and Success 0, exit code 0 returns false,
  // meaning no change.
  if (*exitCode_ == spec_.Success) return false;
  if (*exitCode_ == spec_.Warning) return true;
  if (*exitCode_ == spec_.Failure)
    return fail(format("shell command failed. Expected exit code %d but got %d", spec_.Success, *exitCode_));
  return fail(format("shell command failed. Expected exit code %d to succeed but got %d", spec_.Success, *exitCode_));
}

}  // namespace korvatine::plugins::resources::shell::success::exitcode
