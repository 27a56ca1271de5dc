#pragma once
// The GitHub GraphQL client: one per SCM handler, search SCM or release
// resource. `New` picks the endpoint from the configured address and the
// credentials in their fixed precedence; the client learns GitHub's
// rate-limit state from every answer and holds further calls while a limit
// it was refused for is in force. Every hold ends with the call's context.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/graphql/graphql.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/context.hpp"
#include "lib/http/http.hpp"
#include "lib/oauth2/oauth2.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"

namespace korvatine::plugins::scms::github::client {

/// Retries of an operation refused for rate limits.
inline int MaxRetry = 3;
/// Base hold after a secondary-limit refusal; doubled per refusal in a row.
inline std::chrono::seconds SecondaryRateLimitWait{60};

/// What GitHub operations call.
class Client {
 public:
  virtual ~Client() = default;
  /// Runs a mutation; its input travels as the variable "input".
  virtual Status Mutate(const http::Context& ctx, const graphql::Target& mutation, const graphql::Variable& input,
                        const graphql::Variables& variables) = 0;
  virtual Status Query(const http::Context& ctx, const graphql::Target& query,
                       const graphql::Variables& variables) = 0;
};

/// The rate-limit state read from the last answer that carried both
/// "X-RateLimit-Remaining" and "X-RateLimit-Reset".
struct LastRateLimitInfo {
  std::int64_t remaining = 0;
  std::chrono::system_clock::time_point reset{};
  bool ok = false;
};

class RateLimitReporter {
 public:
  virtual ~RateLimitReporter() = default;
  virtual LastRateLimitInfo LastRateLimit() = 0;
};

struct ClientConfig {
  /// The git username of the chosen credential; may be empty.
  std::string Username;
  std::shared_ptr<client::Client> Client;
  /// The reusing token source; null without credentials.
  std::shared_ptr<oauth2::TokenSource> TokenSource;
  /// The base address, always with a scheme.
  std::string URL;
};

struct Options {
  /// No credential at all: for hosts nobody configured, so that no token
  /// from the environment, the settings or an App goes there.
  bool noCredentials = false;
  /// The clock of rate-limit holds; null: the real one.
  http::Clock* clock = nullptr;
};

/// A client for `url` (empty: the public service) with the first credential
/// of: KORVATINE_GITHUB_TOKEN, the KORVATINE_GITHUB_APP_* variables, the
/// settings' token with their username, the settings' App block, GITHUB_TOKEN.
Result<ClientConfig> New(const std::string& username, const std::string& token,
                         const std::optional<utils::github::app::Spec>& appSpec, const std::string& url,
                         Options options = {});

/// The GraphQL endpoint for a base address with scheme: the public endpoint
/// for the public host, else the base with "/api/graphql" joined to its path.
Result<std::string> graphQLEndpoint(const std::string& base);

/// True for errors of rate-limit refusals, false for none and for the final
/// failure of the operation retry ("API rate limit exceeded, final attempt failed").
bool IsRateLimitError(const Error& err);
bool isSecondaryRateLimitError(const Error& err);

struct rateLimitHeaders {
  std::chrono::system_clock::time_point retryAfter{};  ///< zero: absent
  std::int64_t remaining = 0;
  std::chrono::system_clock::time_point resetAt{};
  bool ok = false;  ///< remaining and reset both read
};

/// The rate-limit fields of an answer's header, received at `now`.
rateLimitHeaders parseRateLimitHeaders(const http::Header& header, std::chrono::system_clock::time_point now);

/// What one client knows of the rate limits, and the hold it derives.
class rateLimitRecorder {
 public:
  explicit rateLimitRecorder(http::Clock& clock) : clock_(clock) {}
  void record(const rateLimitHeaders& h);
  LastRateLimitInfo lastRateLimit();
  /// Learns from the end of one call.
  void observe(const Error& err, const rateLimitHeaders& h, std::chrono::system_clock::time_point start,
               std::chrono::system_clock::time_point end);
  /// Waits until no hold is in force or `ctx` ends (its error).
  Status wait(const http::Context& ctx);
  std::chrono::system_clock::time_point holdUntil();
  http::Clock& clock() { return clock_; }

 private:
  http::Clock& clock_;
  std::mutex mu_;
  rateLimitHeaders last_;
  std::chrono::system_clock::time_point holdUntil_{};
  std::chrono::system_clock::time_point lastRefusal_{};
  int secondaryRefusals_ = 0;
};

/// Records the rate-limit headers of every answer; the outermost layer.
class rateLimitTransport : public http::Transport {
 public:
  rateLimitTransport(std::shared_ptr<http::Transport> transport, std::shared_ptr<rateLimitRecorder> recorder)
      : transport_(std::move(transport)), recorder_(std::move(recorder)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override;

 private:
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<rateLimitRecorder> recorder_;
};

class rateLimitClient : public Client, public RateLimitReporter {
 public:
  rateLimitClient(graphql::Client client, std::shared_ptr<rateLimitRecorder> recorder)
      : client_(std::move(client)), recorder_(std::move(recorder)) {}
  Status Mutate(const http::Context& ctx, const graphql::Target& mutation, const graphql::Variable& input,
                const graphql::Variables& variables) override;
  Status Query(const http::Context& ctx, const graphql::Target& query, const graphql::Variables& variables) override;
  LastRateLimitInfo LastRateLimit() override { return recorder_->lastRateLimit(); }
  const graphql::Client& graphqlClient() const { return client_; }
  const std::shared_ptr<rateLimitRecorder>& recorder() const { return recorder_; }

 private:
  Status do_(const http::Context& ctx, const std::function<Status(const http::Context&)>& call);
  graphql::Client client_;
  std::shared_ptr<rateLimitRecorder> recorder_;
};

/// A client over `httpClient` (its transport wrapped so the recorder sees
/// every answer) for `endpoint`, or the public endpoint when it is empty.
std::shared_ptr<rateLimitClient> newRateLimitClient(const std::shared_ptr<http::Client>& httpClient,
                                                    const std::string& endpoint,
                                                    http::Clock& clock = http::SystemClock());

/// The address of the `github` SCM kind's documentation (a build setting).
std::string githubScmDocumentationURL();

}  // namespace korvatine::plugins::scms::github::client
