#pragma once
// A fake service written in Python for tests: the script prints its port
// once it listens on 127.0.0.1 and serves until its standard input closes,
// which the destructor does before waiting for it.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvatine::e2e::fakes {

/// Debian's interpreter; the fakes need nothing beyond its standard library.
inline constexpr const char* kPython = "/usr/bin/python3";

class PythonServer {
 public:
  /// Starts `script` (a path below the source tree) with `args`.
  explicit PythonServer(const std::string& script, const std::vector<std::string>& args = {}) {
    int in[2], fromChild[2];
    if (pipe(in) != 0) return;
    if (pipe(fromChild) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    const std::string path = std::string(KORVATINE_SOURCE_DIR) + "/" + script;
    std::vector<std::string> argv{kPython, path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(fromChild[1], 1);
      close(in[1]);
      close(fromChild[0]);
      execv(kPython, cargv.data());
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
  ~PythonServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  /// 0 when the script did not start.
  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace korvatine::e2e::fakes
