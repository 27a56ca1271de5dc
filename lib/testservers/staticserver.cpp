/*
 * Serves a directory with Python's http.server, run through ServerProcesses, and reads its request
 * log back for tests.
 */
#include "lib/testservers/staticserver.hpp"

#include <fstream>
#include <sstream>

namespace korvatine::testservers {

StaticServer::StaticServer(const std::string& directory) : logFile_(directory + ".server.log"), port_(FreePort()) {
  pid_t pid = procs_.start({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory,
                            std::to_string(port_)},
                           {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}, logFile_);
  procs_.waitForPort(port_, pid, logFile_);
}

std::string StaticServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StaticServer::log() const {
  std::ifstream in(logFile_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace korvatine::testservers
