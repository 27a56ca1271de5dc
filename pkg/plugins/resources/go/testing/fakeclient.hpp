#pragma once
// An HTTP client for the Go resources' tests: fixed answers by address,
// every asked address recorded, 404 for the rest.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/http.hpp"

namespace korvatine::plugins::resources::go::testing {

class FakeClient : public http::HTTPClient {
 public:
  void answer(const std::string& url, int status, std::string body) { routes_[url] = {status, std::move(body)}; }
  Result<http::Response> Do(const http::Request& req) override {
    asked.push_back(req.url);
    http::Response r;
    r.request = req;
    auto it = routes_.find(req.url);
    r.statusCode = it == routes_.end() ? 404 : it->second.first;
    r.status = std::to_string(r.statusCode) + " " + http::StatusText(r.statusCode);
    r.body = http::NewStringBody(it == routes_.end() ? "not found" : it->second.second);
    return r;
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, std::pair<int, std::string>> routes_;
};

}  // namespace korvatine::plugins::resources::go::testing
