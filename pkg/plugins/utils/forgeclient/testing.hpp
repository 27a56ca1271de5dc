#pragma once
// Test support for the forge clients: a fake forge on 127.0.0.1 that answers
// every GET and POST and writes down one line per request, for the tests to
// compare what reached the wire.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/testing.hpp"

namespace korvatine::plugins::utils::forgeclient::testing {

/// One fake forge, listening from construction to destruction.
class RecordingForge {
 public:
  /// What is written down of a request.
  using Line = std::function<std::string(const httplib::Request&)>;
  /// How a request is answered.
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  /// An answer of `body` as JSON.
  static Answer JSON(std::string body) {
    return [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    };
  }

  /// Listens at once; requests are written down and answered one at a time.
  explicit RecordingForge(Line line, Answer answer = JSON("{}"))
      : line_(std::move(line)), answer_(std::move(answer)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(line_(req));
      answer_(req, res);
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.Start();
  }

  /// The port it listens on.
  int port() const { return server_.port(); }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "/") const { return server_.URL(path); }
  /// The lines written down so far.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  /// The lines written down so far, forgotten.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  Line line_;
  Answer answer_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  http::testing::TestServer server_;
};

}  // namespace korvatine::plugins::utils::forgeclient::testing
