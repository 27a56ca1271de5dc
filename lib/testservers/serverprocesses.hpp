#pragma once
// Server programs started by tests on 127.0.0.1: each is spawned with an
// explicit environment and its output in a log file, waited for until it
// listens, and stopped by its pid (TERM, then KILL) when the owner goes away.
// Failures throw std::runtime_error.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace korvatine::testservers {

class ServerProcesses {
 public:
  /// `what` names the fixture in error messages.
  explicit ServerProcesses(std::string what) : what_(std::move(what)) {}
  ~ServerProcesses() { stopAll(); }
  ServerProcesses(const ServerProcesses&) = delete;
  ServerProcesses& operator=(const ServerProcesses&) = delete;

  /// Starts `argv` (argv[0] looked up in PATH) in `dir` (empty: this
  /// process's) with exactly `env`, standard output and error appended to `log`.
  pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& log, const std::string& dir = "");
  /// Waits up to `seconds` until 127.0.0.1:`port` accepts connections; the
  /// log is in the error when the server exits or never listens.
  void waitForPort(int port, pid_t pid, const std::string& log, int seconds = 20);
  /// Stops every server started here.
  void stopAll();

 private:
  std::string what_;
  std::vector<pid_t> pids_;
};

/// A TCP port on 127.0.0.1 that was free a moment ago, outside the range
/// the kernel gives outgoing connections their local ports from.
int FreePort();

}  // namespace korvatine::testservers
