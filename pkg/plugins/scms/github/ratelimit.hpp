#pragma once
// GitHub's GraphQL rate-limit object, the pause until its reset when the
// credit is used up, and the retry that every rate-limited GitHub operation
// follows: ask for the credit, run the operation, and on a rate-limit
// refusal pause and try again, at most client::MaxRetry times.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/scms/github/client/client.hpp"

namespace korvatine::plugins::scms::github {

/// The GraphQL object `rateLimit { cost remaining resetAt }`; most query
/// records carry it as a field named RateLimit.
struct RateLimit {
  std::int64_t Cost = 0;
  std::int64_t Remaining = 0;
  std::string ResetAt;  ///< RFC 3339

  /// "GitHub RateLimit is empty", or the credit used and left and the reset.
  std::string String() const;
  bool isEmpty() const { return Cost == 0 && Remaining == 0 && ResetAt.empty(); }
  /// Waits until the reset (at most an hour) when no credit is left, or until
  /// `ctx` ends; logs what it does and reports nothing.
  void Pause(const http::Context& ctx, http::Clock& clock = http::SystemClock()) const;

  static const record::Fields<RateLimit>& fields();
};

/// Pause of an absent record: only the debug line.
void Pause(const std::optional<RateLimit>& rateLimit, const http::Context& ctx,
           http::Clock& clock = http::SystemClock());

/// The credit from the last answer's headers when the client reports them.
std::optional<RateLimit> rateLimitFromHeaders(client::Client& c);

/// Asks for `rateLimit`; on failure the credit from the headers (if any) and
/// "querying GitHub API: %w".
struct RateLimitQueryResult {
  std::optional<RateLimit> rateLimit;
  Status status;
};
RateLimitQueryResult queryRateLimit(client::Client& c, const http::Context& ctx);

/// The final failure of the operation retry.
inline constexpr std::string_view kFinalAttemptFailed = "API rate limit exceeded, final attempt failed";

/// Runs a rate-limited operation. `operation` runs the operation's own query
/// or mutation and fills `rateLimit` from its result record (left empty when
/// the answer had no data). Before each attempt the credit is asked for; a
/// failure of that query that is not a rate-limit refusal fails with
/// `queryErrorFormat` (one %w). Other errors of `operation` come back unchanged.
Status RetryRateLimited(const http::Context& ctx, client::Client& c,
                        const std::function<Status(RateLimit& rateLimit)>& operation,
                        std::string_view queryErrorFormat = "unable to query GitHub API rate limit: %w",
                        http::Clock& clock = http::SystemClock());

}  // namespace korvatine::plugins::scms::github
