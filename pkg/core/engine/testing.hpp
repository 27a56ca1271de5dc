#pragma once
// Test doubles of the engine's tests: an SCM handler whose remote state and
// clone outcome the test sets, and a console capture.

#include <atomic>
#include <mutex>
#include <string>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::engine::testing {

/// A fake handler with a scripted remote and clone.
class RemoteHandler : public pipeline::scm::FakeHandler {
 public:
  bool upToDate = true;
  Error upToDateError;
  bool removed = true;
  Error cleanError;
  Error cloneError;
  std::atomic<int> clones{0};

  Result<std::string> Clone() override {
    ++clones;
    if (!cloneError.empty()) return fail(cloneError);
    return directory;
  }
  Result<bool> IsRemoteBranchUpToDate() override {
    calls.push_back("IsRemoteBranchUpToDate");
    if (!upToDateError.empty()) return fail(upToDateError);
    return upToDate;
  }
  Result<bool> CleanWorkingBranch() override {
    calls.push_back("CleanWorkingBranch");
    if (!cleanError.empty()) return fail(cleanError);
    return removed;
  }
};

/// Sends the console to a string, plain, at debug level, for the test's life.
class Console {
 public:
  explicit Console(int level = log::LevelDebug) {
    log::SetConsoleForTesting(&out, false);
    log::SetLevel(level);
  }
  ~Console() {
    log::SetLevel(log::LevelInfo);
    log::SetConsoleForTesting(nullptr, false);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  const std::string& str() const { return out.str(); }
  bool has(const std::string& s) const { return out.str().find(s) != std::string::npos; }

 private:
  io::StringWriter out;
};

}  // namespace korvatine::core::engine::testing
