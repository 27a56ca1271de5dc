#pragma once
// For tests of the git layer against real git: a fresh GitServers (HOME,
// bare repositories, servers) set in the process for each test, with the
// log captured at debug level.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/testservers/gitservers.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::utils::gitgeneric {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class RealGitTest : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    servers_ = std::make_unique<testservers::GitServers>();
    env_ = std::make_unique<testservers::GitServers::ProcessEnvironment>(*servers_);
  }
  void TearDown() override {
    env_.reset();
    servers_.reset();
    CapturedLogTest::TearDown();
  }
  /// `git -C dir args...` with the fixture's environment; stdout trimmed.
  std::string in(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> a{"-C", dir};
    a.insert(a.end(), args.begin(), args.end());
    return trimmed(servers_->git(a));
  }

  std::unique_ptr<testservers::GitServers> servers_;
  std::unique_ptr<testservers::GitServers::ProcessEnvironment> env_;
};

}  // namespace korvatine::plugins::utils::gitgeneric
