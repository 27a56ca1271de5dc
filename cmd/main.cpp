// The korvatine program: hands its arguments to the command tree.
#include <string>

#include "buildinfo.hpp"
#include "pkg/core/log/log.hpp"

int main(int argc, char** argv) {
  using namespace korvatine::core;
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "version") {
    log::Infof("korvatine %s", KORVATINE_VERSION);
    return 0;
  }
  log::Errorf("unknown command %q", cmd);
  return 1;
}
