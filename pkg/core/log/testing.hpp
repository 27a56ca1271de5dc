#pragma once
// For tests: a fixture, and a scoped capture for a single test, whose log
// (at debug level unless they say otherwise) goes to a buffer the test reads back.

#include <gtest/gtest.h>

#include <string>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::log {

class CapturedLogTest : public ::testing::Test {
 protected:
  /// Logs at `level` while the test runs (debug unless a fixture says otherwise).
  explicit CapturedLogTest(int level = LevelDebug) : level_(level) {}
  void SetUp() override {
    SetLevel(level_);
    SetConsoleForTesting(&out_, false);
  }
  void TearDown() override {
    SetLevel(LevelInfo);
    SetConsoleForTesting(nullptr, false);
  }
  /// What was logged since the last call.
  std::string take() {
    std::string s = out_.str();
    out_.clear();
    return s;
  }
  io::StringWriter out_;

 private:
  int level_;
};

/// The log in a buffer for as long as the object lives; the level is
/// `level` meanwhile and the default level afterwards.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(int level = LevelDebug) {
    SetLevel(level);
    SetConsoleForTesting(&out_, false);
  }
  ~ScopedLogCapture() {
    SetLevel(LevelInfo);
    SetConsoleForTesting(nullptr, false);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  /// What was logged so far.
  const std::string& str() const { return out_.str(); }

 private:
  io::StringWriter out_;
};

}  // namespace korvatine::core::log
