#pragma once
// Test helper shared by the package-registry kinds' tests (npm, pypi): a
// suite with a registry on 127.0.0.1 serving JSON documents by path.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/http/testing.hpp"

namespace korvatine::plugins::resources::testing {

class DocumentRegistrySuite : public ::testing::Test {
 protected:
  /// The answer to a path with no document.
  struct NotFound {
    std::string body, contentType;
  };

  /// Serves `documents` (the request path without the query as key) and
  /// records every request's path, or its whole target with `recordTarget`,
  /// and its Authorization header; an unknown path is answered 404.
  void serve(NotFound notFound, bool recordTarget) {
    server.server().Get(R"(/(.*))", [this, notFound, recordTarget](const httplib::Request& req,
                                                                   httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      paths.push_back(recordTarget ? req.target : req.path);
      auths.push_back(req.get_header_value("Authorization"));
      auto it = documents.find(req.path);
      if (it == documents.end()) {
        res.status = 404;
        res.set_content(notFound.body, notFound.contentType);
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server.Start();
  }

  ::korvatine::http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, std::string> documents;
  std::vector<std::string> paths, auths;
};

}  // namespace korvatine::plugins::resources::testing
