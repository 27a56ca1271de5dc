#pragma once
// A web server on 127.0.0.1 for tests, on cpp-httplib, started on a free port
// and stopped with the object.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/curl.hpp"

namespace korvatine::http::testing {

class TestServer {
 public:
  // One request per connection: a client that keeps its connection open
  // would otherwise hold up Stop for the keep-alive time.
  TestServer() { server_.set_keep_alive_max_count(1); }
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// The server, for adding handlers before Start.
  httplib::Server& server() { return server_; }

  /// Listens on a free port of 127.0.0.1 and serves in a thread.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

/// A server on 127.0.0.1 that accepts every connection, answers it with
/// `prefix` (nothing, or a status line, fields and the start of a body) and
/// then sends nothing more while it lives: a server that stalls.
class StallingServer {
 public:
  explicit StallingServer(std::string prefix = "") : prefix_(std::move(prefix)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The connections accepted so far.
  int connections() const { return accepted_; }

 private:
  void serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 1; i < fds.size(); ++i) {
        // Requests are read and dropped, so that a client never waits to send.
        char buf[4096];
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;  // the client went away; poll skips it
        }
      }
      if (fds[0].revents & POLLIN) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted_;
        if (!prefix_.empty()) (void)::send(fd, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
        fds.push_back({fd, POLLIN, 0});
      }
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].fd >= 0) ::close(fds[i].fd);
  }

  std::string prefix_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

/// A status line, fields and the first bytes of a body that never ends.
inline constexpr const char* kStalledMidBody =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n<?xml version=";

/// Shortens the stall limit of the transports made while it lives.
class ShortStallTimeout {
 public:
  explicit ShortStallTimeout(std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
    SetStallTimeoutForTesting(limit);
  }
  ~ShortStallTimeout() { SetStallTimeoutForTesting(std::chrono::milliseconds(0)); }
  ShortStallTimeout(const ShortStallTimeout&) = delete;
  ShortStallTimeout& operator=(const ShortStallTimeout&) = delete;
};

}  // namespace korvatine::http::testing
