#pragma once
// The "exitcode" criterion: the exit code compared with configured codes of
// success, warning (a target's change) and failure.

#include <memory>

#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/plugins/resources/shell/evaluator.hpp"

namespace korvatine::plugins::resources::shell::success::exitcode {

/// The codes; all three 0 (or absent) mean warning 2, success 0, failure 1.
struct Spec {
  /// The code of a target that changed something.
  int Warning = 0;
  /// The code of success.
  int Success = 0;
  /// The code of failure.
  int Failure = 0;

  /// "wrong exit spec" when success and failure are equal.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class ExitCode : public Evaluator {
 public:
  /// Decodes `spec` (keys matched without regard to case), applies the
  /// defaults and validates; bound to the resource's last exit code and output.
  static Result<std::unique_ptr<ExitCode>> New(const Value& spec, const int* exitCode, const std::string* output);

  Result<bool> ConditionResult() override;
  Status PostCommand(const std::string&) override { return {}; }
  Status PreCommand(const std::string&) override { return {}; }
  Status SourceResult(core::result::Source& result) override;
  Result<bool> TargetResult() override;

  const Spec& spec() const { return spec_; }

 private:
  ExitCode(Spec spec, const int* exitCode, const std::string* output)
      : output_(output), exitCode_(exitCode), spec_(spec) {}
  const std::string* output_;
  const int* exitCode_;
  Spec spec_;
};

}  // namespace korvatine::plugins::resources::shell::success::exitcode
