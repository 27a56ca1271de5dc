#pragma once
// Flag defaults taken from KORVATINE_ environment variables.

#include <functional>
#include <optional>
#include <string>

namespace korvatine::cmd {

/// Looks a variable up: its value, or nothing when it is not set at all.
using LookupEnv = std::function<std::optional<std::string>(const std::string&)>;

/// The process environment.
std::optional<std::string> processEnv(const std::string& name);

/// The variable read as a boolean word (surrounding white space ignored);
/// `def` when it is unset or not a boolean word (the latter logged at debug).
bool getEnvBoolOrDefault(const LookupEnv& env, const std::string& name, bool def);

/// The variable with surrounding white space removed; `def` when it is unset
/// or blank.
std::string getEnvStringOrDefault(const LookupEnv& env, const std::string& name, const std::string& def);

}  // namespace korvatine::cmd
