#pragma once
// For tests of the GitHub packages: an environment without any GitHub
// credential or test address, restored afterwards.

#include "lib/testservers/env.hpp"

namespace korvatine::plugins::utils::github::testing {

/// Clears every variable the GitHub credential lookups read; `set` puts
/// one, and the destructor brings the old values back.
class ScopedGitHubEnv : public ::korvatine::testservers::ScopedEnv {
 public:
  ScopedGitHubEnv() {
    for (const char* name : {"KORVATINE_GITHUB_TOKEN", "KORVATINE_GITHUB_USERNAME", "GITHUB_TOKEN",
                             "KORVATINE_GITHUB_APP_CLIENT_ID", "KORVATINE_GITHUB_APP_PRIVATE_KEY",
                             "KORVATINE_GITHUB_APP_PRIVATE_KEY_PATH", "KORVATINE_GITHUB_APP_INSTALLATION_ID",
                             "KORVATINE_GITHUB_APP_EXPIRATION_TIME", "KORVATINE_TEST_GITHUB_URL"})
      unset(name);
  }
};

}  // namespace korvatine::plugins::utils::github::testing
