#pragma once
// The REST client the forge packages (GitLab, Gitea, Bitbucket Server and
// Cloud, Azure DevOps) share: a base address, an HTTP client built for that
// one client, authentication layers that only ever reach the base address's
// own origin, JSON requests, per-request time limits, and the paging hints of
// the answers. It knows no forge: each forge package puts its own paths and
// authentication on top.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/http/http.hpp"
#include "lib/url/url.hpp"
#include "lib/value/value.hpp"

namespace korvatine::plugins::utils::forgeclient {

/// The error of an answer with status 404; callers compare its text too.
inline const Error ErrNotFound("Not Found");

/// "https://" in front of an address that begins neither with "https://"
/// nor with "http://"; nothing else changes.
std::string WithScheme(std::string_view address);

/// The address in the test-only variable `variable` when it is an http(s)
/// address on a loopback host without user information, without trailing
/// "/"; "" otherwise. Stands in for a public service's address in tests.
std::string LoopbackTestURL(std::string_view variable);

/// (username, token) from the variables `usernameVariable` and
/// `tokenVariable`, each "" when unset or empty; a debug line "<forge>
/// username found in environment variable <name>" (and the same for the
/// token) tells which were found, never their values.
std::pair<std::string, std::string> CredentialsFromEnv(std::string_view forge, const char* usernameVariable,
                                                       const char* tokenVariable);

/// Nothing when every value of `keys` (name, value) is set; else the error
/// line "missing parameter(s) [<names joined by ",">]" and the error `failure`.
Status RequireKeys(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& failure);

/// Nothing when `url` is set; else the error line "missing \"url\" parameter"
/// and the error "wrong configuration".
Status RequireURL(const std::string& url);

/// Whether `a` and `b` name the same scheme, host and port (a missing port
/// is the scheme's own); false when either does not parse.
bool SameOrigin(const std::string& a, const std::string& b);

/// One credential an action may take from its SCM: the action's own value
/// (filled when empty) and the SCM's.
struct InheritedCredential {
  std::string* value;
  std::string fromScm;
};

/// Fills each empty credential from the SCM when `actionURL` and `scmURL`
/// (both final, scheme included) are the same origin. Otherwise fills none,
/// so the SCM's secrets never reach another server, and warns naming the
/// action's host when the SCM had one to give.
void InheritCredentials(const std::string& actionURL, const std::string& scmURL,
                        const std::vector<InheritedCredential>& credentials);

/// The HTTP stack of one client: a new transport with its proxy from the
/// environment, trace spans, the shared retries; no time-out of its own and
/// never the run's response cache.
std::shared_ptr<http::Client> NewHTTPClient();

/// A layer that sets header `name` to `value` on requests for the origin
/// (scheme, host and port) of `base`; a request that already carries `name`,
/// or goes to another origin, passes unchanged.
std::shared_ptr<http::Transport> HeaderAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                            std::string name, std::string value);
/// "Authorization: Bearer <token>" for the origin of `base`.
std::shared_ptr<http::Transport> BearerAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                            const std::string& token);
/// "Authorization: Basic ..." of `username` and `password` for the origin of `base`.
std::shared_ptr<http::Transport> BasicAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                           const std::string& username, const std::string& password);

/// One request below the base address.
struct Request {
  std::string Method = "GET";
  /// Below the base address, segments already escaped; may carry "?query".
  std::string Path;
  /// Added to the query of Path.
  url::Values Query;
  /// Sent as the JSON body when set.
  std::optional<Value> JSON;
  /// Sent as it is when set and JSON is not (a body the forge wants byte for byte).
  std::optional<std::string> Body;
  http::Header Header;
  /// The whole exchange's time limit; zero: the client's own.
  std::chrono::nanoseconds Timeout{0};
};

/// One answer, its body read.
struct Response {
  int StatusCode = 0;
  http::Header Header;
  std::string Body;
  /// The pages the answer names as next and last, 0 when it names none:
  /// from a `Link` header (rel="next", rel="last", their "page" parameter)
  /// or from GitLab's `X-Next-Page` and `X-Total-Pages`.
  int NextPage = 0;
  int LastPage = 0;

  /// The body as JSON.
  Result<Value> JSON() const;
  /// Nothing for a status below 400; ErrNotFound for 404; otherwise the
  /// status and the forge's message.
  Status Err() const;
};

/// The text member `key` of the object `v`; "" when absent or not a text.
std::string TextOf(const Value& v, const char* key);
/// The integer member `key` of the object `v`; 0 when absent or not an integer.
std::int64_t IntOf(const Value& v, const char* key);

/// The paging hints of `header` (see Response).
void ReadPaging(const http::Header& header, int& next, int& last);
/// The message a forge puts in an error body: "message", "error.message",
/// "errors[0].message" or a text "error"; "" when there is none.
std::string ErrorMessage(std::string_view body);

class Client {
 public:
  Client(std::string baseURL, std::shared_ptr<http::Client> httpClient);

  /// The base address as given (a trailing "/" kept).
  const std::string& BaseURL() const { return baseURL_; }
  /// The HTTP client, its authentication layers included.
  const std::shared_ptr<http::Client>& HTTPClient() const { return http_; }
  /// Puts a layer around the transport (authentication).
  void Wrap(const std::function<std::shared_ptr<http::Transport>(std::shared_ptr<http::Transport>)>& layer);
  /// The time limit of requests that state none; zero: none.
  void SetTimeout(std::chrono::nanoseconds timeout) { timeout_ = timeout; }
  /// Set on every request that carries none.
  void SetUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

  /// The address of `path` (and `query`) below the base: one "/" between them.
  std::string URLFor(const std::string& path, const url::Values& query = {}) const;
  /// Sends the request; only a failure to get an answer is an error.
  Result<Response> Do(const http::Context& ctx, const Request& request) const;
  /// Do, with an answer of status 400 or more as its error (Response::Err).
  Result<Response> Call(const http::Context& ctx, const Request& request) const;
  /// Call; the body decoded as JSON.
  Result<Value> CallJSON(const http::Context& ctx, const Request& request) const;
  /// CallJSON of a GET.
  Result<Value> GetJSON(const http::Context& ctx, const std::string& path, const url::Values& query = {}) const;

 private:
  std::string baseURL_;
  std::shared_ptr<http::Client> http_;
  std::chrono::nanoseconds timeout_{0};
  std::string userAgent_;
};

}  // namespace korvatine::plugins::utils::forgeclient
