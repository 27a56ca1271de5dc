#pragma once
// Scenarios against the git servers.

#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "lib/testservers/gitservers.hpp"

namespace korvatine::e2e {

/// A scenario whose korvatine runs have the git servers' variables (`g.env()`),
/// then the test's `extra` ones, the version check off.
class GitFixture : public CommandFixture {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    auto env = g.env();
    for (const auto& [k, v] : extra) env[k] = v;
    return CommandFixture::run(args, std::move(env));
  }
  testservers::GitServers g;
};

}  // namespace korvatine::e2e
