#pragma once
// What the source, condition and target entries of a pipeline have in common:
// the checks and renamings of their shared settings, and keeping what a run
// logs in its result.

#include <functional>
#include <string>
#include <vector>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::resource {

/// Lowers the kind, warning when it was not lowercase.
void LowercaseKind(ResourceConfig& rc);
/// Moves the deprecated "scmID" to "scmid" (ignored, with a warning, when both are set).
void MigrateSCMID(ResourceConfig& rc);
/// Moves the deprecated "depends_on" to "dependson" (ignored when both are set).
void MigrateDependsOn(ResourceConfig& rc);
/// Moves the deprecated "sourceID" to "sourceid" (ignored when both are set).
void MigrateSourceID(std::string& sourceID, std::string& deprecatedSourceID);
/// Logs the names of the required settings left empty.
void LogMissing(const std::vector<std::string>& missing);

/// Captures the log while it lives and hands what was captured to the
/// result on every way out.
template <class Result>
class ConsoleCapture {
 public:
  explicit ConsoleCapture(Result& r) : stop_(log::Capture(&buffer_)), result_(r) {}
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() {
    stop_();
    result_.SetConsoleOutput(&buffer_.str());
  }

 private:
  io::StringWriter buffer_;
  std::function<void()> stop_;
  Result& result_;
};

}  // namespace korvatine::core::pipeline::resource
