// Server programs for tests (see serverprocesses.hpp).

#include "lib/testservers/serverprocesses.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvatine::testservers {

namespace {

std::string readLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binds 127.0.0.1:`port` (0: any) for a moment; the port bound, or 0.
int tryBind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("FreePort: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  int bound = 0;
  // getsockname reveals the kernel's choice when `port` is 0. The socket never listens or
  // connects, so closing it frees the port at once.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    bound = ntohs(addr.sin_port);
  ::close(fd);
  return bound;
}

}  // namespace

// The kernel's own choice (port 0) comes from the range outgoing connections
// draw their local ports from: between the probe and the server's bind, a
// connection of a test running beside can take it. Ports are drawn at random
// below that range (or above it), where only listeners bind.
int FreePort() {
  // These values stay in force when the file cannot be opened, as a failed stream leaves them
  // untouched.
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr int kLowest = 10000, kHighest = 65535, kRoom = 1000;
  // With low = 32768 the draw is from 10000 to 32767. With low = 1024 there is no room below, so
  // the next line moves to the ports above high, if enough remain there.
  int first = kLowest, last = low - 1;
  if (last - first < kRoom) first = high + 1, last = kHighest;
  if (last - first >= kRoom) {
    // Shared by all callers in the process, hence the lock around each draw. The random seed makes
    // test processes running side by side draw different ports.
    static std::mutex mu;
    static std::mt19937 pick{std::random_device{}()};
    for (int i = 0; i < 200; ++i) {
      int port;
      {
        std::lock_guard<std::mutex> lock(mu);
        port = std::uniform_int_distribution<int>(first, last)(pick);
      }
      if (tryBind(port) == port) return port;
    }
  }
  // Last resort when neither side has room or 200 draws were all taken: the kernel's pick, which
  // may lie in the outgoing range.
  if (int port = tryBind(0)) return port;
  throw std::runtime_error("FreePort: no free port");
}

pid_t ServerProcesses::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const std::string& log, const std::string& dir) {
  // cargv and cenv point into the strings of args and envs, so both vectors must stay alive and
  // unchanged until the spawn returns.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: descriptor 1 must be the log before 2 is made a
  // copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Added after the log is opened, so a relative `log` is resolved against this process's
  // directory, not `dir`.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error(what_ + ": cannot start " + argv[0]);
  // Recorded only after a successful spawn, so stopAll signals real children.
  pids_.push_back(pid);
  return pid;
}

void ServerProcesses::waitForPort(int port, pid_t pid, const std::string& log, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before each connection attempt, so a server that dies on startup is reported with
    // its log at once instead of after the full timeout.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped, so its number may be reused; left in the list, stopAll could
      // signal a stranger.
      std::erase(pids_, pid);
      throw std::runtime_error(what_ + ": server exited: " + readLog(log));
    }
    // Each round takes a new socket, because one whose connect failed cannot portably be used
    // again.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what_ + ": server did not listen on port " + std::to_string(port) + ": " + readLog(log));
}

void ServerProcesses::stopAll() {
  // All servers are signalled before any is waited for, so they shut down at the same time.
  for (pid_t pid : pids_) ::kill(pid, SIGTERM);
  for (pid_t pid : pids_) {
    int status = 0;
    bool gone = false;
    // 100 rounds of 20 ms give each server about two seconds before SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      // A negative result means there is no such child left to wait for; 0 means it is still
      // running.
      if (r == pid || r < 0) gone = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  // Makes a further call, such as the destructor's after an explicit stopAll, do nothing.
  pids_.clear();
}

}  // namespace korvatine::testservers
