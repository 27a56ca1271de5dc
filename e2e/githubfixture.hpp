#pragma once
// Scenarios against the fake GitHub beside the git servers.

#include <map>
#include <string>
#include <vector>

#include "e2e/gitfixture.hpp"
#include "lib/testservers/github/github.hpp"

namespace korvatine::e2e {

/// A scenario whose fake GitHub `gh` serves repositories and knows the token
/// "t0k", which every korvatine run gets as KORVATINE_GITHUB_TOKEN unless the
/// test's own `extra` variables name another.
class GitHubFixture : public GitFixture {
 protected:
  void SetUp() override {
    gh.AddToken("t0k");
    gh.ServeRepositories();
  }
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    extra.emplace("KORVATINE_GITHUB_TOKEN", "t0k");
    return GitFixture::run(args, extra);
  }
  testservers::github::FakeGitHub gh;
};

}  // namespace korvatine::e2e
