#pragma once
// For tests: a Runner that records every command and answers from a script,
// and a server program run in the background for the length of a test.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lib/process/process.hpp"

namespace korvatine::process::testing {

class FakeRunner : public Runner {
 public:
  /// Answers each command; by default exit 0 with no output.
  std::function<Result<Outcome>(const Command&)> answer = [](const Command&) -> Result<Outcome> { return Outcome{}; };
  /// Every command run, oldest first.
  std::vector<Command> commands;

  Result<Outcome> Run(const Command& cmd) override {
    commands.push_back(cmd);
    return answer(cmd);
  }
};

/// A server program that prints its port on its first line once it listens
/// and serves until its standard input closes; the destructor closes it and
/// waits for the program to end.
class PortPrintingServer {
 public:
  /// Starts `argv` (argv[0] a path) with this process's environment.
  explicit PortPrintingServer(std::vector<std::string> argv) {
    int in[2], fromChild[2];
    if (argv.empty() || pipe(in) != 0) return;
    if (pipe(fromChild) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(fromChild[1], 1);
      close(in[1]);
      close(fromChild[0]);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    close(in[0]);
    close(fromChild[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    close(fromChild[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~PortPrintingServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  PortPrintingServer(const PortPrintingServer&) = delete;
  PortPrintingServer& operator=(const PortPrintingServer&) = delete;

  /// 0 when the program did not start or printed no port.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace korvatine::process::testing
