#pragma once
// A static file server for tests: `python3 -m http.server` serving a
// directory on a free 127.0.0.1 port, stopped by its pid with the object.
// Its request log (one line per request, as the server writes it) tells
// which paths were asked for.

#include <sys/types.h>

#include <string>

namespace korvatine::e2e {

class StaticServer {
 public:
  /// Serves `directory` (which must exist); throws std::runtime_error when
  /// the server does not come up.
  explicit StaticServer(const std::string& directory);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  /// "http://127.0.0.1:<port>".
  std::string URL() const;
  /// Everything the server logged so far.
  std::string log() const;

 private:
  std::string logFile_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace korvatine::e2e
