#pragma once
// The "console/output" criterion: exit code 0 is success; a target changed
// something when its command printed anything.

#include "pkg/plugins/resources/shell/evaluator.hpp"

namespace korvatine::plugins::resources::shell::success::console {

/// Takes no settings.
struct Spec {
  static const record::Fields<Spec>& fields() {
    static const record::Fields<Spec> f{};
    return f;
  }
};

class Console : public Evaluator {
 public:
  /// Bound to the resource's last exit code and output; both must outlive it.
  Console(const int* exitCode, const std::string* output) : exitCode_(exitCode), output_(output) {}

  Result<bool> ConditionResult() override;
  Status PostCommand(const std::string&) override { return {}; }
  Status PreCommand(const std::string&) override { return {}; }
  Status SourceResult(core::result::Source& result) override;
  Result<bool> TargetResult() override;

 private:
  const int* exitCode_;
  const std::string* output_;
};

}  // namespace korvatine::plugins::resources::shell::success::console
