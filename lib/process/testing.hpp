#pragma once
// A Runner for tests: records every command and answers from a script.

#include <functional>
#include <vector>

#include "lib/process/process.hpp"

namespace korvatine::process::testing {

class FakeRunner : public Runner {
 public:
  /// Answers each command; by default exit 0 with no output.
  std::function<Result<Outcome>(const Command&)> answer = [](const Command&) -> Result<Outcome> { return Outcome{}; };
  /// Every command run, oldest first.
  std::vector<Command> commands;

  Result<Outcome> Run(const Command& cmd) override {
    commands.push_back(cmd);
    return answer(cmd);
  }
};

}  // namespace korvatine::process::testing
