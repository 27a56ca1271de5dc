/*
 * Runs an HTTP server inside the test process that plays a git forge, with real bare repositories
 * in a temporary directory behind it. Each request is first recorded and then goes one of two
 * ways: git paths pass a credential check and go to the git backend, and other paths are matched
 * against the routes the test added. Server threads and the test share the recorded requests, the
 * credentials and the routes, so access to them goes through one mutex. Repositories are made and
 * inspected by running git directly on the directory, without the server.
 */
#include "e2e/fakeforge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/hash/hash.hpp"
#include "lib/http/testing.hpp"
#include "lib/testservers/github/github.hpp"

namespace korvatine::e2e {

namespace {

namespace fs = std::filesystem;
using testservers::github::RunProcess;

// Keeps git independent of the machine: inherited git variables are dropped, the system-wide
// configuration is ignored, and a missing credential makes git fail instead of waiting at a
// prompt.
std::vector<std::string> gitEnv() {
  std::vector<std::string> env = testservers::github::EnvironmentWithoutGit();
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  env.push_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

bool isGitPath(const std::string& path) {
  return path.find("/info/refs") != std::string::npos || path.ends_with("/git-upload-pack") ||
         path.ends_with("/git-receive-pack");
}

// A null body sends the status alone, without a content type.
void json(httplib::Response& res, int status, const Value& body) {
  res.status = status;
  if (!body.is_null()) res.set_content(body.dump(), "application/json");
}

}  // namespace

// `mu` guards the requests, credentials, requiredBasic and routes. `root` needs no lock, because
// it is set before the server starts and not changed afterwards.
struct FakeForge::Impl {
  http::testing::TestServer server;
  mutable std::mutex mu;
  std::vector<ForgeRequest> requests;
  std::vector<std::string> credentials;
  // While this is unset, any non-empty Authorization header is accepted.
  std::optional<std::string> requiredBasic;
  struct Route {
    std::string method;
    std::regex pattern;
    ForgeHandler handler;
  };
  std::vector<Route> routes;
  std::string root;

  // Reads the raw target, so escapes survive: "/projects/grp%2Fapp?page=2" gives the path
  // "/projects/grp%2Fapp" and the query "page=2". Without a "?" the whole target is the path. The
  // caller gets its own copy and can use it without the lock.
  ForgeRequest record(const httplib::Request& req) {
    ForgeRequest r;
    r.method = req.method;
    size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) r.headers.Add(k, v);
    r.body = req.body;
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(r);
    return r;
  }

  // Git paths are taken before the routes are looked at, so a route can't answer them.
  void serve(const httplib::Request& req, httplib::Response& res) {
    ForgeRequest r = record(req);
    if (isGitPath(r.path)) return git(req, res);
    std::vector<Route> copy;
    {
      std::lock_guard<std::mutex> lock(mu);
      // The routes are copied so that handlers run without the lock. A handler may then call
      // Requests or Handle, which would otherwise deadlock on the non-recursive mutex.
      copy = routes;
    }
    for (const auto& route : copy) {
      std::smatch m;
      // The first route added that fits wins, so a later one with the same method and pattern is
      // never reached.
      if (route.method != r.method || !std::regex_match(r.path, m, route.pattern)) continue;
      // Starts at 1 because m[0] is the whole path, not a capture group.
      for (size_t i = 1; i < m.size(); ++i) r.matches.push_back(m[i]);
      ForgeResponse out = route.handler(r);
      for (const auto& [k, v] : out.headers) res.set_header(k, v);
      return json(res, out.status, out.body);
    }
    json(res, 404, Value::object({{"message", "404 Not Found"}}));
  }

  // Credentials are recorded before they are checked, so refused ones appear in GitCredentials
  // too. If the header isn't Basic or can't be decoded, `user` stays empty and nothing is
  // recorded.
  void git(const httplib::Request& req, httplib::Response& res) {
    std::string authorization = req.get_header_value("Authorization");
    std::string user;
    if (authorization.starts_with("Basic ")) {
      auto decoded = hash::Base64Decode(authorization.substr(6));
      if (decoded) {
        std::lock_guard<std::mutex> lock(mu);
        credentials.push_back(*decoded);
        user = decoded->substr(0, decoded->find(':'));
      }
    }
    bool allowed = !authorization.empty();
    {
      std::lock_guard<std::mutex> lock(mu);
      // Compares the encoded form, so the whole header must match. Once a pair is required, this
      // replaces the looser test above.
      if (requiredBasic) allowed = authorization == "Basic " + hash::Base64Encode(*requiredBasic);
    }
    if (!allowed) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"fake forge\"");
      res.set_content("Unauthorized\n", "text/plain");
      return;
    }
    testservers::github::ServeGitBackend(root, req, res, user);
  }
};

// mkdtemp replaces the X characters in place, so it needs the string's writable buffer. If it
// fails, root_ is empty. The server starts last, when the root and the handlers are in place.
FakeForge::FakeForge() : impl_(std::make_unique<Impl>()) {
  std::string tmpl = (fs::temp_directory_path() / "korvatine-fake-forge-XXXXXX").string();
  root_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  impl_->root = root_;
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  auto& s = impl_->server.server();
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  impl_->server.Start();
}

// The server stops first so that no request is using the repositories while they are removed. The
// error_code form keeps a failed removal from throwing out of the destructor.
FakeForge::~FakeForge() {
  impl_->server.Stop();
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string FakeForge::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->server.port()); }

// Commits in a temporary working tree and clones that into the bare repository. For "/grp/app.git"
// the tree is root/.work/grp/app.git and the result root/grp/app.git. An empty `files` leaves
// nothing to commit, so the commit step fails.
std::string FakeForge::CreateRepository(const std::string& clonePath, const std::map<std::string, std::string>& files,
                                        const std::string& branch) {
  std::string path = root_ + clonePath;
  std::string work = root_ + "/.work" + clonePath;
  fs::create_directories(work);
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(work + "/" + name).parent_path());
    std::ofstream(work + "/" + name, std::ios::binary) << content;
  }
  auto env = gitEnv();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"git", "-C", work, "init", "--quiet", "--initial-branch=" + branch},
        {"git", "-C", work, "add", "-A"},
        {"git", "-C", work, "-c", "user.name=Fake Forge", "-c", "user.email=forge@example.test", "commit", "--quiet",
         "-m", "Initial commit"},
        {"git", "clone", "--quiet", "--bare", work, path}}) {
    auto r = RunProcess(args, env);
    // ADD_FAILURE marks the test as failed but doesn't stop it: the remaining steps still run and
    // the path is returned.
    if (!r || r->exitCode != 0) ADD_FAILURE() << "fake forge: " << args[3] << " failed: " << (r ? r->err : "");
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return path;
}

// A status of -1 means that git could not be run at all, with the reason in the error text; other
// values are git's own exit code.
RunResult FakeForge::Git(const std::string& clonePath, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git", "--git-dir=" + root_ + clonePath};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProcess(argv, gitEnv());
  if (!r) return RunResult{-1, "", r.error().message()};
  return RunResult{r->exitCode, r->out, r->err};
}

// --verify with --quiet makes an unknown revision a silent failure, which becomes "". The newline
// git prints is removed so that results can be compared directly.
std::string FakeForge::RevParse(const std::string& clonePath, const std::string& rev) const {
  RunResult r = Git(clonePath, {"rev-parse", "--verify", "--quiet", rev});
  if (r.status != 0) return "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// A second call replaces the earlier pair. REST routes are not affected, as only the git path
// checks it.
void FakeForge::RequireBasic(const std::string& username, const std::string& password) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requiredBasic = username + ":" + password;
}

void FakeForge::Handle(const std::string& method, const std::string& pathPattern, ForgeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.push_back({method, std::regex(pathPattern), std::move(handler)});
}

std::vector<ForgeRequest> FakeForge::Requests(const std::string& pathPrefix) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<ForgeRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path.starts_with(pathPrefix)) out.push_back(r);
  return out;
}

std::vector<std::string> FakeForge::GitCredentials() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->credentials;
}

// Forgets what was recorded but keeps the routes and the required credentials, so a test can look
// at a second run alone.
void FakeForge::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
  impl_->credentials.clear();
}

}  // namespace korvatine::e2e
