#pragma once
// A web server on 127.0.0.1 for tests, on cpp-httplib, started on a free port
// and stopped with the object.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace korvatine::http::testing
