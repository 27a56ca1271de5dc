#pragma once
// For tests of clients that send credentials: a server that redirects every
// request to a second server on another host name and port, which records
// the credential fields that reach it. Nothing may reach it.

#include <mutex>
#include <string>
#include <vector>

#include "lib/http/http.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::http::testing {

class RedirectProbe {
 public:
  /// `status` is the redirect's code; the second server answers 200 with
  /// `body` of `contentType`. With `challenge`, a request without
  /// credentials is first refused with 401 and a Basic challenge.
  explicit RedirectProbe(int status = 302, std::string body = "{}", std::string contentType = "application/json",
                         bool challenge = false) {
    elsewhere_.server().set_pre_routing_handler([this, body, contentType](const httplib::Request& req,
                                                                          httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++landed_;
      for (const auto& [name, value] : req.headers)
        if (IsCredentialHeader(name)) leaked_.push_back(name + ": " + value);
      res.set_content(body, contentType);
      return httplib::Server::HandlerResponse::Handled;
    });
    elsewhere_.Start();
    origin_.server().set_pre_routing_handler([this, status, challenge](const httplib::Request& req,
                                                                       httplib::Response& res) {
      std::lock_guard lock(mu_);
      bool credentials = false;
      for (const auto& [name, value] : req.headers)
        if (IsCredentialHeader(name)) {
          atOrigin_.push_back(name + ": " + value);
          credentials = true;
        }
      if (challenge && !credentials) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"probe\"");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = status;
      // "localhost" is another host than "127.0.0.1".
      res.set_header("Location", "http://localhost:" + std::to_string(elsewhere_.port()) + req.target);
      return httplib::Server::HandlerResponse::Handled;
    });
    origin_.Start();
  }

  /// The redirecting server's "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "/") const { return origin_.URL(path); }
  /// "Name: value" of the credential fields the redirecting server got.
  std::vector<std::string> AtOrigin() {
    std::lock_guard lock(mu_);
    return atOrigin_;
  }
  /// "Name: value" of the credential fields that reached the other server.
  std::vector<std::string> Leaked() {
    std::lock_guard lock(mu_);
    return leaked_;
  }
  /// How many requests followed the redirect.
  int Landed() {
    std::lock_guard lock(mu_);
    return landed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> atOrigin_, leaked_;
  int landed_ = 0;
  TestServer elsewhere_, origin_;
};

}  // namespace korvatine::http::testing
