#pragma once
// For tests: a fixture whose log, at debug level, goes to a buffer the test
// reads back.

#include <gtest/gtest.h>

#include <string>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::log {

class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLevel(LevelDebug);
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
};

}  // namespace korvatine::core::log
