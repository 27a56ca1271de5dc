// The scenario-test harness (compiled into the test binary only).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/harness.hpp"

extern char** environ;

namespace korvatine::e2e {

Scratch::Scratch() {
  std::string templ = (std::filesystem::temp_directory_path() / "korvatine-e2e-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scratch::write(const std::string& relPath, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(dir_) / relPath;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string Scratch::read(const std::string& relPath) const {
  std::ifstream in(std::filesystem::path(dir_) / relPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

RunResult Scratch::korvatine(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  return run(args, env, "/dev/null");
}

RunResult Scratch::korvatineWithInput(const std::vector<std::string>& args, const std::string& input,
                                      const std::map<std::string, std::string>& env) const {
  write(".stdin", input);
  return run(args, env, dir_ + "/.stdin");
}

RunResult Scratch::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& stdinPath) const {
  std::vector<std::string> argv{KORVATINE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> vars{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                                          {"HOME", dir_},
                                          {"TMPDIR", dir_ + "/.tmp"}};
  for (const auto& [k, v] : env) vars[k] = v;
  std::filesystem::create_directories(vars["TMPDIR"]);
  std::vector<std::string> envs;
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);

  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");

  RunResult run;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace korvatine::e2e
