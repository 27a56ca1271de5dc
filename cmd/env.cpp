/*
 * Turns environment variables into flag defaults; the two getters read only through the lookup
 * they are given, and processEnv is the lookup that asks the real environment.
 */
#include "cmd/env.hpp"

#include <cstdlib>

#include "lib/cli/flag.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {

namespace {
std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t a = s.find_first_not_of(ws);
  // Blank input has no first character to keep, and substr would throw if it were given npos as
  // its start.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}
}  // namespace

std::optional<std::string> processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool getEnvBoolOrDefault(const LookupEnv& env, const std::string& name, bool def) {
  std::optional<std::string> raw = env(name);
  if (!raw) return def;
  auto b = cli::parseBool(trimSpace(*raw));
  if (!b) {
    // Logs the raw text, so stray white space stays visible.
    core::log::Debugf("invalid boolean value for environment variable %q: %q, defaulting to %t", name, *raw, def);
    return def;
  }
  return *b;
}

std::string getEnvStringOrDefault(const LookupEnv& env, const std::string& name, const std::string& def) {
  std::optional<std::string> raw = env(name);
  if (!raw) return def;
  std::string v = trimSpace(*raw);
  return v.empty() ? def : v;
}

}  // namespace korvatine::cmd
