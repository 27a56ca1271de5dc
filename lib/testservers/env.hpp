#pragma once
// For tests: environment variables set or removed for the life of a scope,
// then put back as they stood.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace korvatine::testservers {

/// Sets or removes variables until it goes, then restores each one it
/// touched (removing those that were not set before).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  /// Sets `name` to `value` ("" sets it empty).
  ScopedEnv(const std::string& name, const std::string& value) { set(name, value); }
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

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
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace korvatine::testservers
