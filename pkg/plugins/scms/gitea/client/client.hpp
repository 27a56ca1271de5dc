#pragma once
// The Gitea API clients: the connection keys that the Gitea SCM, action and
// resources share; a REST client on "api/v1" with the token as bearer token;
// and the client of pull-request calls, whose merge requests Gitea may ask to
// repeat ("Please try again later") or refuse as already scheduled.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::gitea::client {

/// A merge asked for a pull request whose automatic merge is already scheduled.
inline const Error ErrAutoMergeAlreadyScheduled("pull request is already scheduled to auto merge when checks succeed");

/// The connection keys of Gitea.
struct Spec {
  /// The Gitea server; required.
  std::string URL;
  /// From KORVATINE_GITEA_USERNAME when empty; "oauth2" when only a token is known.
  std::string Username;
  /// From KORVATINE_GITEA_TOKEN when empty; a secret.
  std::string Token;

  /// "wrong configuration" (after an error line) without `url`.
  Status Validate() const;
  /// Validate, then "https://" in front of `url` unless it has a scheme, then
  /// the credentials from the environment where the settings have none.
  Status Sanitize();
  /// The connection keys of a kind's settings `s` (its URL, Username and
  /// Token) sanitized and written back to `s`; the client settings of them.
  template <class S>
  static Result<Spec> SanitizedOf(S& s) {
    Spec cs{s.URL, s.Username, s.Token};
    if (auto st = cs.Sanitize(); !st) return fail(st.error());
    s.URL = cs.URL;
    s.Username = cs.Username;
    s.Token = cs.Token;
    return cs;
  }

  static const record::Fields<Spec>& fields();
};

/// A client of the Gitea REST API; paths start below the server, with "api/v1/".
class Client : public utils::forgeclient::Client {
 public:
  using utils::forgeclient::Client::Client;
};

/// A client for `url` that sends `token` as bearer token to that server
/// only; `username` is not used. An address that does not parse fails.
Result<Client> New(const std::string& url, const std::string& username, const std::string& token);

/// The client of pull-request calls: the token as Gitea's access token,
/// merge calls repeated as retryMerge says, 30 s for each whole exchange.
Result<Client> NewSDKClient(const std::string& url, const std::string& username, const std::string& token);

/// The retry policy of NewSDKClient's client: (retry, error) for one answer
/// (`response`, null after a transport failure `transportError`). Only a
/// POST ".../pulls/<n>/merge" answered 405 "Please try again later" is
/// repeated; a 409 "already scheduled" answer gives ErrAutoMergeAlreadyScheduled.
/// The body of an answer it reads is put back.
std::pair<bool, Error> retryMerge(const http::Context& ctx, http::Response* response, const Error& transportError);

/// Retries of NewSDKClient's client (so 4 attempts in all) and its waits.
inline constexpr int kMergeRetries = 3;
inline constexpr std::chrono::seconds kMergeRetryWaitMin{1};
inline constexpr std::chrono::seconds kMergeRetryWaitMax{30};
inline constexpr std::chrono::seconds kSDKTimeout{30};
/// Sleeps between merge attempts; tests replace it. Gives the context's error when it ends first.
inline std::function<Status(std::chrono::nanoseconds, const http::Context&)> mergeRetrySleep;

}  // namespace korvatine::plugins::scms::gitea::client
