#pragma once
// The HTTP behaviour every network user of the system shares: the program's
// User-Agent, bounded retries that honour the server's wait hints, the per-run
// cache of successful GET responses, client-side throttling, and a GraphQL
// client whose read-only queries count as safe to repeat.
//
// Chains of transports, outermost first:
//   DefaultTransport:          retry -> active cache (when on) or plain
//   NewThrottledRetryClient:   throttle -> DefaultTransport
//   NewUncachedGraphQLClient:  GraphQL marking -> retry -> plain
//   NewUncachedClient:         retry -> plain
// A plain transport is a new libcurl transport (proxy from the environment)
// recorded in trace spans; the cache sends through its own plain transport.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"

namespace korvatine::core::httpclient {

/// What users of the network call: `Do`(request) and `Get`(address).
using HTTPClient = http::HTTPClient;

/// The shared sender: retries over the run's response cache while that is
/// enabled, else over a new plain transport. Looks at the cache once, now;
/// the sender keeps what it found.
std::shared_ptr<http::Transport> DefaultTransport();

/// A client whose requests first wait for a token of a bucket that gains one
/// token per `interval` (no limit when it is zero or less), holds at most
/// `burst` tokens and starts full; then DefaultTransport. Redirects as
/// http::Client follows them (the caller may replace the policy).
std::shared_ptr<http::Client> NewThrottledRetryClient(std::chrono::nanoseconds interval, int burst);

/// A client for GraphQL endpoints: read-only queries are retried like GETs;
/// never uses the response cache.
std::shared_ptr<http::Client> NewUncachedGraphQLClient();

/// A client on retries over a new plain transport, without the response
/// cache and without a time-out of its own: the stack of forge API clients.
std::shared_ptr<http::Client> NewUncachedClient();

/// A copy of `req` marked as safe to repeat, so that it is retried like a GET
/// whatever its method (POST queries that change nothing).
http::Request Idempotent(const http::Request& req);
/// True for GET, HEAD, OPTIONS, TRACE, the empty method and marked requests.
bool IsIdempotent(const http::Request& req);

/// Installs a new empty response cache (replacing any in force); transports
/// made from now on use it.
void EnableHTTPCache();
/// Drops the cache in force; transports made before keep theirs.
void DisableHTTPCache();

/// "Korvatine/" and the release version, or "Korvatine" for an empty one.
std::string UserAgentFor(const std::string& version);
/// The User-Agent of this build.
std::string UserAgent();

/// One stored response.
struct cachedResponse {
  int StatusCode = 0;
  std::string Status;
  http::Header Header;
  std::string Body;
};

/// A cache of successful GET responses (status 200 to 299), kept for the
/// cache's lifetime. An entry is found again only by a GET of the same
/// address with the same Accept fields and the same credential fields
/// (Authorization, Cookie, PRIVATE-TOKEN, ...), so what one token was shown
/// is never shown to another.
class cachingTransport : public http::Transport {
 public:
  explicit cachingTransport(std::shared_ptr<http::Transport> transport) : transport_(std::move(transport)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override;
  /// Number of stored responses.
  size_t Len() const;

 private:
  std::shared_ptr<http::Transport> transport_;
  mutable std::shared_mutex mu_;
  std::map<std::string, cachedResponse> entries_;
};

/// The cache in force, or null.
std::shared_ptr<cachingTransport> ActiveCache();

/// Building blocks of the chains above, for tests and special callers.
std::shared_ptr<http::Transport> NewRetryTransport(std::shared_ptr<http::Transport> inner, http::Clock& clock);
std::shared_ptr<http::Transport> NewThrottledTransport(std::shared_ptr<http::Transport> inner,
                                                       std::chrono::nanoseconds interval, int burst,
                                                       http::Clock& clock);
std::shared_ptr<http::Transport> NewGraphQLTransport(std::shared_ptr<http::Transport> inner);
/// A new plain transport.
std::shared_ptr<http::Transport> NewPlainTransport();

/// The clock of transports made from now on (null: the real one).
void SetClockForTesting(http::Clock* clock);

}  // namespace korvatine::core::httpclient
