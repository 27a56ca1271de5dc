#pragma once
// For tests of the GitHub packages: an environment without any GitHub
// credential or test address, restored afterwards.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace korvatine::plugins::utils::github::testing {

/// Clears every variable the GitHub credential lookups read; `set` puts
/// one, and the destructor brings the old values back.
class ScopedGitHubEnv {
 public:
  ScopedGitHubEnv() {
    for (const char* name : {"KORVATINE_GITHUB_TOKEN", "KORVATINE_GITHUB_USERNAME", "GITHUB_TOKEN",
                             "KORVATINE_GITHUB_APP_CLIENT_ID", "KORVATINE_GITHUB_APP_PRIVATE_KEY",
                             "KORVATINE_GITHUB_APP_PRIVATE_KEY_PATH", "KORVATINE_GITHUB_APP_INSTALLATION_ID",
                             "KORVATINE_GITHUB_APP_EXPIRATION_TIME", "KORVATINE_TEST_GITHUB_URL"})
      unset(name);
  }
  ~ScopedGitHubEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedGitHubEnv(const ScopedGitHubEnv&) = delete;
  ScopedGitHubEnv& operator=(const ScopedGitHubEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace korvatine::plugins::utils::github::testing
