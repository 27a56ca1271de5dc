/*
 * Turns GitHub's rate-limit answers into waiting and retrying. RetryRateLimited asks for the
 * credit with queryRateLimit, runs the caller's operation, and on a refusal hands whichever credit
 * record it has to Pause before the next attempt. When the credit query itself fails, the record
 * is rebuilt from the client's last response headers, so there can still be a reset time to wait
 * for. Time is read and slept through the clock passed in, which lets a fake clock drive the
 * waits.
 */
#include "pkg/plugins/scms/github/ratelimit.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/graphql/graphql.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::github {

namespace log = core::log;
using std::chrono::system_clock;

namespace {

// A query with the credit object as its single field, so the credit can be asked for without other
// data.
struct rateLimitQuery {
  github::RateLimit RateLimit;
  static const record::Fields<rateLimitQuery>& fields() {
    static const record::Fields<rateLimitQuery> f{record::field("RateLimit", &rateLimitQuery::RateLimit)};
    return f;
  }
};

}  // namespace

const record::Fields<RateLimit>& RateLimit::fields() {
  using record::field;
  static const record::Fields<RateLimit> f{
      field("Cost", &RateLimit::Cost),
      field("Remaining", &RateLimit::Remaining),
      field("ResetAt", &RateLimit::ResetAt),
  };
  return f;
}

std::string RateLimit::String() const {
  if (isEmpty()) return "GitHub RateLimit is empty";
  return format("GitHub API credit used %d, remaining %d (reset at %s)", Cost, Remaining, ResetAt);
}

void RateLimit::Pause(const http::Context& ctx, http::Clock& clock) const {
  // This has to come before the Remaining test: an empty record also has Remaining 0 and would go
  // on to parse an empty reset time.
  if (isEmpty()) {
    log::Debugf("GitHub RateLimit is empty, skipping Pause()");
    return;
  }
  if (Remaining != 0) {
    log::Debugf("GitHub API credit used %d, remaining %d (reset at %s)", Cost, Remaining, ResetAt);
    return;
  }
  // An unreadable reset time is logged and ends the pause without a wait, so a retrying caller
  // goes on at once.
  auto reset = timefmt::Parse(timefmt::RFC3339, ResetAt);
  if (!reset) {
    log::Errorf("Parsing GitHub API rate limit reset time: %s", reset.error());
    return;
  }
  auto now = clock.Now();
  auto resetAt = system_clock::time_point(std::chrono::nanoseconds(reset->UnixNano()));
  // The wait is capped at one hour: a reset 7200 seconds ahead gives 3600, one 150 seconds ahead
  // stays 150.
  auto wait = std::min<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(resetAt - now),
                                                 std::chrono::hours(1));
  // A reset already past gives a negative wait, such as -30 seconds; raised to zero, it makes the
  // logged end time equal to now.
  if (wait < std::chrono::nanoseconds::zero()) wait = std::chrono::nanoseconds::zero();
  auto until = now + std::chrono::duration_cast<system_clock::duration>(wait);
  log::Warningf("GitHub API rate limit reached, on hold for %d minute(s) until %s. The process will resume automatically.\n",
                std::chrono::duration_cast<std::chrono::minutes>(wait).count(),
                timefmt::Time::FromSystem(until).UTC().Format(timefmt::DateTime) + " UTC");
  (void)clock.Sleep(wait, ctx);
}

void Pause(const std::optional<RateLimit>& rateLimit, const http::Context& ctx, http::Clock& clock) {
  if (!rateLimit) {
    log::Debugf("GitHub RateLimit is empty, skipping Pause()");
    return;
  }
  rateLimit->Pause(ctx, clock);
}

std::optional<RateLimit> rateLimitFromHeaders(client::Client& c) {
  // The cast yields null for a client that does not report limits, and the caller then gets no
  // record.
  auto* reporter = dynamic_cast<client::RateLimitReporter*>(&c);
  if (!reporter) return std::nullopt;
  auto last = reporter->LastRateLimit();
  if (!last.ok) return std::nullopt;
  // Cost is set to 0 here. The reset is written as RFC 3339 because Pause parses it back, and its
  // text keeps a record with nothing remaining from counting as empty.
  return RateLimit{0, last.remaining, timefmt::Time::FromSystem(last.reset).UTC().Format(timefmt::RFC3339)};
}

RateLimitQueryResult queryRateLimit(client::Client& c, const http::Context& ctx) {
  rateLimitQuery q;
  if (auto st = c.Query(ctx, graphql::Target::of(q), {}); !st)
    return {rateLimitFromHeaders(c), fail(errorf("querying GitHub API: %w", st.error()))};
  return {q.RateLimit, {}};
}

Status RetryRateLimited(const http::Context& ctx, client::Client& c,
                        const std::function<Status(RateLimit& rateLimit)>& operation,
                        std::string_view queryErrorFormat, http::Clock& clock) {
  // The count starts at 0 and retry refuses once it reaches MaxRetry, so a MaxRetry of 3 allows
  // four attempts. A refused credit query and a refused operation use up the same count.
  for (int attempt = 0;; ++attempt) {
    auto retry = [&](const std::optional<RateLimit>& rl) -> bool {
      if (attempt >= client::MaxRetry) return false;
      log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
      Pause(rl, ctx, clock);
      return true;
    };
    auto credit = queryRateLimit(c, ctx);
    log::Debugln(credit.rateLimit ? credit.rateLimit->String() : std::string("<nil>"));
    if (!credit.status) {
      if (!client::IsRateLimitError(credit.status.error()))
        return fail(errorf(queryErrorFormat, credit.status.error()));
      if (retry(credit.rateLimit)) continue;
      return fail(std::string(kFinalAttemptFailed));
    }
    // A fresh record for each attempt. If the operation leaves it empty, Pause returns at once and
    // the next attempt starts without a wait.
    RateLimit fromResult;
    Status st = operation(fromResult);
    if (st || !client::IsRateLimitError(st.error())) return st;
    if (retry(fromResult)) continue;
    return fail(std::string(kFinalAttemptFailed));
  }
}

}  // namespace korvatine::plugins::scms::github
