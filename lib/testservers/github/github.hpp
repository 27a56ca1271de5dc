#pragma once
// A fake GitHub for tests, in-process on a free 127.0.0.1 port:
//
//   /<owner>/<repo>.git/...   git smart HTTP, served by `git http-backend`
//                             (a CGI child per request) from bare
//                             repositories below root(); basic auth with a
//                             token the fake knows as password
//   /api/graphql              GraphQL: every document and its variables are
//                             checked against GitHub's public schema (the npm
//                             package @octokit/graphql-schema, by the graphql
//                             package in one long-running node process); a
//                             document that does not validate fails the
//                             request and the running test
//   /api/v3/...               REST: the App installation-token exchange
//                             (JWTs checked with the App's public key) and
//                             handlers tests add
//
// The fake therefore looks like a GitHub Enterprise server at URL(); with
// KORVATINE_TEST_GITHUB_URL=URL() it also stands in for the public service.
//
// GraphQL operations: a handler per root field of queries or mutations
// (HandleQuery / HandleMutation) gets the field's arguments, variables
// already substituted, and returns the field's value as JSON (a superset of
// what may be selected is fine: the answer is shaped by executing the
// document against the schema over that value; objects of interfaces and
// unions carry "__typename"). A handler error becomes an entry of "errors"
// (its GraphQLErrorType payload gives "type"). `rateLimit` is built in.
// Handlers that change repositories use the git plumbing helpers (Commit,
// UpdateRef), which move refs only from an expected old value.
//
// Refusals are scripted (Refuse) and extra answer headers set (SetHeader);
// every request is logged with its Authorization field (Requests).
//
// The node modules come from KORVATINE_GRAPHQL_NODE_MODULES, else from
// $XDG_CACHE_HOME (or ~/.cache)/korvatine/graphql-validator/node_modules,
// where scripts/install-deps.sh puts them.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/testing.hpp"
#include "lib/value/value.hpp"

namespace korvatine::testservers::github {

/// One request as the fake received it.
struct LoggedRequest {
  std::string method;
  std::string path;  ///< without the query
  std::string query;
  std::string authorization;  ///< the Authorization field as sent
  std::string body;
  std::string graphqlQuery;  ///< GraphQL requests: the document
  Value graphqlVariables;    ///< GraphQL requests: the variables
};

/// One root field of a GraphQL operation.
struct GraphQLField {
  std::string name;
  std::string alias;
  Value args;  ///< coerced arguments, variables substituted
};

struct GraphQLRequest {
  std::string operation;  ///< "query" or "mutation"
  std::string document;
  Value variables;
  std::string login;  ///< owner of the token used, "" when anonymous
};

/// The "type" of a GraphQL error entry, as payload of a handler's error.
struct GraphQLErrorType {
  std::string type;
};

using FieldHandler = std::function<Result<Value>(const GraphQLField& field, const GraphQLRequest& request)>;

struct RESTRequest {
  std::string method;
  std::string path;  ///< below /api/v3, e.g. "/repos/o/r/releases"
  std::map<std::string, std::string> params;  ///< query parameters
  std::string body;
  std::string login;
  std::vector<std::string> matches;  ///< capture groups of the path pattern
};
struct RESTResponse {
  int status = 200;
  Value body;
  std::vector<std::pair<std::string, std::string>> headers;
};
using RESTHandler = std::function<RESTResponse(const RESTRequest&)>;

/// A scripted refusal: the next request whose path starts with `pathPrefix`
/// gets it instead of its answer.
struct Refusal {
  /// 200 gives a GraphQL answer whose "errors" hold `message` (of type
  /// `errorType`); any other status an answer {"message": message}.
  int status = 403;
  std::string message = "API rate limit exceeded for user ID 1.";
  std::string errorType = "RATE_LIMITED";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string pathPrefix = "/api/graphql";
};

/// A GitHub App the installation-token exchange knows.
struct App {
  std::string clientID;
  std::string publicKeyPEM;
  std::int64_t installationID = 0;
};

/// One installation-token exchange.
struct TokenExchange {
  std::int64_t installationID = 0;
  std::string jwt;
  Value header;  ///< the JWT's header
  Value claims;  ///< the JWT's claims
  bool verified = false;  ///< signature checked with a known App's public key and issuer known
  std::string token;  ///< the token issued ("" when refused)
};

/// What one run of a program gave.
struct ProcessOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class FakeGitHub {
 public:
  FakeGitHub();
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  /// "http://127.0.0.1:<port>".
  std::string URL() const;
  std::string GraphQLURL() const { return URL() + "/api/graphql"; }
  std::string APIURL() const { return URL() + "/api/v3"; }
  std::string GitURL(const std::string& owner, const std::string& repo) const {
    return URL() + "/" + owner + "/" + repo + ".git";
  }
  /// The directory of the bare repositories (<owner>/<repo>.git).
  const std::string& root() const { return root_; }

  // --- credentials
  /// A token accepted as bearer token and as basic-auth password, owned by `login`.
  void AddToken(const std::string& token, const std::string& login = "korvatine-bot");
  /// Whether GraphQL, REST and git need a known token (default: yes).
  void RequireAuth(bool required);
  /// Enables installation-token exchange for `app`; issued tokens are known tokens.
  void AddApp(App app);
  std::vector<TokenExchange> TokenExchanges();

  // --- GraphQL and REST
  void HandleQuery(const std::string& field, FieldHandler handler);
  void HandleMutation(const std::string& field, FieldHandler handler);
  /// The query handler of `field` so far (null when none), for handlers that extend it.
  FieldHandler QueryHandler(const std::string& field);
  /// `pathPattern` is an ECMAScript regular expression matched against the
  /// whole path below /api/v3.
  void HandleREST(const std::string& method, const std::string& pathPattern, RESTHandler handler);
  /// What the built-in `rateLimit` field gives.
  void SetRateLimit(std::int64_t cost, std::int64_t remaining, const std::string& resetAt);

  // --- refusals, headers, log
  void Refuse(Refusal refusal);
  /// Added to every answer.
  void SetHeader(const std::string& name, const std::string& value);
  std::vector<LoggedRequest> Requests();
  std::vector<LoggedRequest> Requests(const std::string& pathPrefix);
  void ClearRequests();
  /// Documents that failed validation or answers that did not fit the schema.
  std::vector<std::string> Problems();

  // --- repositories (git plumbing)
  /// Makes the bare repository with one commit of `files` on `branch`; its path.
  std::string CreateRepository(const std::string& owner, const std::string& repo,
                               const std::map<std::string, std::string>& files = {{"README.md", "# fake\n"}},
                               const std::string& branch = "main");
  /// A commit on `branch` over its head that writes `files` and removes
  /// `deletions`; the branch moves only when its head still is `expectedHead`
  /// (empty: any). The new commit's hash.
  Result<std::string> Commit(const std::string& owner, const std::string& repo, const std::string& branch,
                             const std::map<std::string, std::string>& files,
                             const std::vector<std::string>& deletions, const std::string& message,
                             const std::string& expectedHead = "");
  /// Moves (or, with an empty `newOid`, deletes) `ref` when it points at
  /// `expectedOld` (empty: must not exist yet).
  Status UpdateRef(const std::string& owner, const std::string& repo, const std::string& ref,
                   const std::string& newOid, const std::string& expectedOld);
  /// The commit `rev` names, or an error.
  Result<std::string> ResolveRef(const std::string& owner, const std::string& repo, const std::string& rev);
  /// Serves the repository reads (`repository` with id, name, owner,
  /// defaultBranchRef, ref(qualifiedName) and its compare, parent) and the
  /// ref and commit mutations (`createRef`, `updateRef`, `deleteRef`,
  /// `createCommitOnBranch`) on the bare repositories, moving refs only from
  /// their expected old values. Repository IDs read "R:<owner>/<repo>", ref
  /// IDs "REF:<owner>/<repo>:<full ref name>".
  void ServeRepositories();
  /// Runs git in the bare repository.
  Result<ProcessOutput> Git(const std::string& owner, const std::string& repo, const std::vector<std::string>& args,
                            const std::string& input = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string root_;
};

/// An RSA key pair in PEM form, as GitHub Apps use.
struct KeyPair {
  std::string privatePEM;
  std::string publicPEM;
};
/// A new 2048-bit key pair made by `openssl genrsa` (the same one for every
/// call of one test process, since making keys is slow).
KeyPair GenerateAppKey();

/// Answers one git smart-HTTP request (path below `root`, as in
/// "/<owner>/<repo>.git/info/refs") with `git http-backend`, pushes allowed,
/// as `remoteUser`. Every fake forge serves its git paths through it.
void ServeGitBackend(const std::string& root, const httplib::Request& req, httplib::Response& res,
                     const std::string& remoteUser);

/// This process's environment without its GIT_* variables.
std::vector<std::string> EnvironmentWithoutGit();

/// Runs `argv` (no shell) with `env` as its whole environment and `input` on
/// its standard input.
Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& input = "", const std::string& dir = "");

}  // namespace korvatine::testservers::github
