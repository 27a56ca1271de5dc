#pragma once
// A fake forge for tests (GitLab, Gitea, Bitbucket Server and Cloud, Azure
// DevOps), in-process on a free 127.0.0.1 port. One address serves both:
//
//   git smart HTTP   any path holding "/info/refs", "/git-upload-pack" or
//                    "/git-receive-pack" is handed to `git http-backend` on
//                    the bare repositories below root(), at the path their
//                    clone address names ("/grp/sub/app.git",
//                    "/scm/PRJ/app.git", "/o/r", "/org/proj/_git/repo"). A
//                    request without Authorization gets 401 with
//                    "WWW-Authenticate: Basic", so git sends its credentials
//                    and they are recorded; with RequireBasic only those pass.
//   REST             routes tests add (Handle), answered from the test's own
//                    state in the forge's documented shapes; any other path
//                    answers 404 {"message": "404 Not Found"}.
//
// Every request is recorded: method, raw path, query, headers, body.
//
//   FakeForge forge;
//   forge.CreateRepository("/grp/sub/app.git", {{"values.yaml", "tag: 1.0\n"}});
//   forge.Handle("GET", R"(/api/v4/projects/([^/]+))", [](const ForgeRequest& r) { ... });
//   ... manifest `url: forge.URL()` ...
//   forge.Git("/grp/sub/app.git", {"show", "korvatine_main_x:values.yaml"});

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "lib/http/http.hpp"
#include "lib/value/value.hpp"

namespace korvatine::e2e {

/// One request as the fake received it.
struct ForgeRequest {
  std::string method;
  std::string path;  ///< raw, escapes kept ("/api/v4/projects/grp%2Fapp")
  std::string query;  ///< raw, without "?"
  http::Header headers;
  std::string body;
  std::vector<std::string> matches;  ///< capture groups of the route (Handle)
};

struct ForgeResponse {
  int status = 200;
  Value body;  ///< sent as JSON unless null
  std::vector<std::pair<std::string, std::string>> headers;
};

using ForgeHandler = std::function<ForgeResponse(const ForgeRequest&)>;

class FakeForge {
 public:
  FakeForge();
  ~FakeForge();
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  /// "http://127.0.0.1:<port>".
  std::string URL() const;
  /// The directory of the bare repositories.
  const std::string& root() const { return root_; }

  /// Makes the bare repository served at `clonePath` with one commit of
  /// `files` on `branch`; gives its directory.
  std::string CreateRepository(const std::string& clonePath,
                               const std::map<std::string, std::string>& files = {{"README.md", "# fake\n"}},
                               const std::string& branch = "main");
  /// Runs git in the bare repository of `clonePath`.
  RunResult Git(const std::string& clonePath, const std::vector<std::string>& args) const;
  /// The commit `rev` names in that repository, or "".
  std::string RevParse(const std::string& clonePath, const std::string& rev) const;

  /// Only git requests with basic credentials `username`:`password` are served.
  void RequireBasic(const std::string& username, const std::string& password);
  /// Answers `method` requests whose raw path matches `pathPattern` (an
  /// ECMAScript regular expression matched against the whole path).
  void Handle(const std::string& method, const std::string& pathPattern, ForgeHandler handler);

  /// The requests whose raw path starts with `pathPrefix`, in order.
  std::vector<ForgeRequest> Requests(const std::string& pathPrefix = "") const;
  /// The decoded basic credentials ("user:password") git sent, in order.
  std::vector<std::string> GitCredentials() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string root_;
};

}  // namespace korvatine::e2e
