#pragma once
// A fake service written in Python for tests: the script prints its port
// once it listens on 127.0.0.1 and serves until the object is destroyed.

#include <string>
#include <vector>

#include "lib/process/testing.hpp"

namespace korvatine::e2e::fakes {

/// Debian's interpreter; the fakes need nothing beyond its standard library.
inline constexpr const char* kPython = "/usr/bin/python3";

class PythonServer {
 public:
  /// Starts `script` (a path below the source tree) with `args`.
  explicit PythonServer(const std::string& script, const std::vector<std::string>& args = {})
      : server_(argv(script, args)) {}

  /// 0 when the script did not start.
  int port() const { return server_.port(); }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  static std::vector<std::string> argv(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> a{kPython, std::string(KORVATINE_SOURCE_DIR) + "/" + script};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }
  process::testing::PortPrintingServer server_;
};

}  // namespace korvatine::e2e::fakes
