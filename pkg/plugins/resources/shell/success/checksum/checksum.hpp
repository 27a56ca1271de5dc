#pragma once
// The "file/checksum" criterion: the SHA-256 of watched files before and
// after the command; a changed or new file is a target's change. A command
// that exits non-zero did not succeed, whatever its files show.

#include <map>
#include <memory>
#include <vector>

#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/plugins/resources/shell/evaluator.hpp"

namespace korvatine::plugins::resources::shell::success::checksum {

struct Spec {
  /// The files to watch, absolute or relative to the command's working directory.
  std::vector<std::string> Files;

  /// "wrong checksum spec" without files.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// The checksum of a file's bytes as 64 lower-case hexadecimal digits, "" when unreadable.
std::string getChecksum(const std::string& path);

class Checksum : public Evaluator {
 public:
  static Result<std::unique_ptr<Checksum>> New(const Value& spec, const int* exitCode, const std::string* output);

  Result<bool> ConditionResult() override;
  Status PostCommand(const std::string& workingDir) override;
  Status PreCommand(const std::string& workingDir) override;
  Status SourceResult(core::result::Source& result) override;
  Result<bool> TargetResult() override;

 private:
  Checksum(Spec spec, const int* exitCode, const std::string* output)
      : output_(output), exitCode_(exitCode), spec_(std::move(spec)) {}
  void record(const std::string& workingDir, std::map<std::string, std::string>& into) const;
  /// Whether a watched file changed; an error when one is missing after the command.
  Result<bool> compare() const;

  const std::string* output_;
  const int* exitCode_;
  Spec spec_;
  std::map<std::string, std::string> preCommandMonitoredFiles;
  std::map<std::string, std::string> postCommandMonitoredFiles;
};

}  // namespace korvatine::plugins::resources::shell::success::checksum
