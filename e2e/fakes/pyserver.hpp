#pragma once
// A fake service written in Python for tests: the script below the source
// tree is started on a free 127.0.0.1 port (its first argument) through the
// shared server processes, and stopped with the object.

#include <string>
#include <vector>

#include "lib/testservers/serverprocesses.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e::fakes {

/// Debian's interpreter; the fakes need nothing beyond its standard library.
inline constexpr const char* kPython = "/usr/bin/python3";

class PythonServer {
 public:
  /// Starts `script` with the port and then `args`; `log` receives its
  /// output. Throws std::runtime_error when it does not come up.
  PythonServer(const std::string& script, const std::string& log, const std::vector<std::string>& args = {})
      : port_(testservers::FreePort()) {
    std::vector<std::string> argv{kPython, "-u", std::string(KORVATINE_SOURCE_DIR) + "/" + script,
                                  std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = procs_.start(argv, {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}, log);
    procs_.waitForPort(port_, pid, log);
  }

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  testservers::ServerProcesses procs_{"python fake"};
  int port_ = 0;
};

}  // namespace korvatine::e2e::fakes
