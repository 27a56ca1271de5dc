#pragma once
// A static file server for tests: `python3 -m http.server` serving a
// directory on a free 127.0.0.1 port, stopped with the object. Its request
// log (one line per request, as the server writes it) tells which paths
// were asked for.

#include <string>

#include "lib/testservers/serverprocesses.hpp"

namespace korvatine::testservers {

class StaticServer {
 public:
  /// Serves `directory` (which must exist); throws std::runtime_error when
  /// the server does not come up.
  explicit StaticServer(const std::string& directory);

  /// "http://127.0.0.1:<port>".
  std::string URL() const;
  /// Everything the server logged so far.
  std::string log() const;

 private:
  ServerProcesses procs_{"staticserver"};
  std::string logFile_;
  int port_ = 0;
};

}  // namespace korvatine::testservers
