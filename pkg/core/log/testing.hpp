#pragma once
// For tests: a fixture whose log, at debug level unless it says otherwise,
// goes to a buffer the test reads back.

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

}  // namespace korvatine::core::log
