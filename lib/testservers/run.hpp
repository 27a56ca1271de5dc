#pragma once
// Runs a program for a test or a test server, and keeps what it printed.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace korvatine::testservers {

/// The PATH the tests run with, for programs a test or a server starts.
inline std::string systemPath() { return std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"; }

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `argv` (argv[0] a path or a name looked up in PATH) in `cwd` with
/// exactly the environment `env`, stdin on /dev/null, and waits for it.
/// Throws std::runtime_error when it cannot be started.
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& cwd);

}  // namespace korvatine::testservers
