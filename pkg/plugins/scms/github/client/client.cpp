/*
 * Builds GitHub GraphQL clients that pause their calls while a rate limit is in force. New works
 * out the endpoint and the credential and, when there is one, puts an OAuth transport beneath the
 * transport that reads the rate-limit headers. Query and Mutate both go through do_, which waits
 * out a hold, runs the call with its own header slot in the context, and reports the outcome to
 * the recorder. Client and transport share that recorder, whose state is guarded by a mutex. do_
 * does not repeat a refused call; its error goes back to the caller.
 */
#include "pkg/plugins/scms/github/client/client.hpp"

#include <algorithm>
#include <cctype>

#include "buildinfo.hpp"
#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/duration.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"
#include "pkg/plugins/utils/github/token/token.hpp"

namespace korvatine::plugins::scms::github::client {

namespace log = core::log;
namespace endpoint = utils::github::endpoint;
namespace token = utils::github::token;
namespace app = utils::github::app;
using std::chrono::system_clock;

namespace {

// The context key of one call's own rate-limit slot.
constexpr const char* responseSlotKey = "korvatine.github.client.responseSlot";
using Slot = std::shared_ptr<rateLimitHeaders>;

// The longest hold one refusal can set, counted from the end of the refused call, however far away
// the reset is.
constexpr std::chrono::hours kMaxHold{1};
// Applied before the seconds are added to the clock, so a huge Retry-After cannot overflow the
// time point.
constexpr std::int64_t kMaxRetryAfterSeconds = 3600;

// "2006-01-02 15:04:05 UTC".
std::string utcText(system_clock::time_point t) {
  return timefmt::Time::FromSystem(t).UTC().Format(timefmt::DateTime) + " UTC";
}

// Go's path.Join of a URL path and "api/graphql", keeping a leading "/".
std::string joinPath(const std::string& base, const std::string& elem) {
  // Segments are collected from both arguments: empty ones and "." are dropped, and ".." removes
  // the one before it, or nothing at the root. "/ghe/" and "api/graphql" give "/ghe/api/graphql".
  std::vector<std::string> parts;
  auto add = [&](const std::string& p) {
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      std::string seg = p.substr(i, j - i);
      if (seg == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.push_back(seg);
      }
      i = j + 1;
    }
  };
  add(base);
  add(elem);
  return "/" + strings::Join(parts, "/");
}

}  // namespace

std::string githubScmDocumentationURL() {
  std::string configured = KORVATINE_GITHUB_SCM_DOCS_URL;
  return configured.empty() ? "the documentation of the github SCM kind" : configured;
}

Result<std::string> graphQLEndpoint(const std::string& base) {
  if (base.size() >= 10 && base.ends_with(endpoint::kPublicHost)) return endpoint::PublicGraphQLEndpoint();
  // The check for an empty test address keeps an empty base from matching it.
  if (!endpoint::TestURL().empty() && base == endpoint::TestURL()) return endpoint::PublicGraphQLEndpoint();
  auto u = url::Parse(base);
  if (!u) return fail(errorf("parsing GitHub Enterprise GraphQL URL: %w", u.error()));
  u->path = joinPath(u->path, "api/graphql");
  // The raw path still describes the old path, so it is cleared and the address is written from
  // the joined one.
  u->rawPath.clear();
  return u->String();
}

bool IsRateLimitError(const Error& err) {
  if (err.empty()) return false;
  std::string text = strings::ToLowerASCII(err.message());
  // This check has to come first, because the final-failure text also contains "api rate limit
  // exceeded" and would match below.
  if (text.find(strings::ToLowerASCII("API rate limit exceeded, final attempt failed")) != std::string::npos) return false;
  return text.find("api rate limit exceeded") != std::string::npos ||
         text.find("api rate limit already exceeded") != std::string::npos ||
         text.find("secondary rate limit") != std::string::npos;
}

bool isSecondaryRateLimitError(const Error& err) {
  return !err.empty() && strings::ToLowerASCII(err.message()).find("secondary rate limit") != std::string::npos;
}

rateLimitHeaders parseRateLimitHeaders(const http::Header& header, system_clock::time_point now) {
  rateLimitHeaders h;
  std::string retryAfter = strings::TrimSpace(header.Get("Retry-After"));
  // Retry-After holds either seconds or an HTTP date. "120" means two minutes from `now`, and
  // "7200" is cut to one hour; a date is taken as it stands and limited later in observe.
  if (auto secs = strings::ParseInt(retryAfter); secs && *secs >= 0) {
    h.retryAfter = now + std::chrono::seconds(std::min(*secs, kMaxRetryAfterSeconds));
  } else if (auto date = http::ParseHTTPDate(retryAfter)) {
    h.retryAfter = *date;
  }
  auto remaining = strings::ParseInt(strings::TrimSpace(header.Get("X-RateLimit-Remaining")));
  auto reset = strings::ParseInt(strings::TrimSpace(header.Get("X-RateLimit-Reset")));
  // One field without the other is of no use for a hold, so `ok` stays false unless both were
  // read.
  if (remaining && reset) {
    h.remaining = *remaining;
    // A reset beyond what the clock can hold (year 2262) is read as its end.
    constexpr auto kMaxSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
    h.resetAt = system_clock::time_point(std::chrono::seconds(std::clamp<int64_t>(*reset, -kMaxSeconds, kMaxSeconds)));
    h.ok = true;
  }
  return h;
}

void rateLimitRecorder::record(const rateLimitHeaders& h) {
  // An answer without the fields leaves the last known state in place.
  if (!h.ok) return;
  std::lock_guard<std::mutex> lock(mu_);
  last_ = h;
}

LastRateLimitInfo rateLimitRecorder::lastRateLimit() {
  std::lock_guard<std::mutex> lock(mu_);
  return LastRateLimitInfo{last_.remaining, last_.resetAt, last_.ok};
}

system_clock::time_point rateLimitRecorder::holdUntil() {
  std::lock_guard<std::mutex> lock(mu_);
  return holdUntil_;
}

void rateLimitRecorder::observe(const Error& err, const rateLimitHeaders& h, system_clock::time_point start,
                                system_clock::time_point end) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!IsRateLimitError(err)) {
    // A success ends the run of refusals only if its call began after the latest refusal. A call
    // already under way at that time says nothing about the limit since then.
    if (err.empty() && start >= lastRefusal_) secondaryRefusals_ = 0;
    return;
  }
  const bool secondary = isSecondaryRateLimitError(err);
  // The server's own Retry-After goes first, then the reset time of a used-up limit, then a
  // growing wait for secondary limits. A primary refusal without a usable time leaves the
  // candidate at the epoch and so adds no hold.
  system_clock::time_point candidate{};
  if (h.retryAfter > end) {
    candidate = h.retryAfter;
  } else if (h.ok && h.remaining == 0 && h.resetAt > end) {
    candidate = h.resetAt;
  } else if (secondary) {
    // With the default base of 60 s the first refusal holds for 60 s, the second for 120 s and the
    // third for 240 s. The shift stops at 5, which gives 32 times the base, or 1920 s.
    candidate = end + SecondaryRateLimitWait * (1LL << std::min(secondaryRefusals_, 5));
  }
  if (secondary) ++secondaryRefusals_;
  lastRefusal_ = end;
  if (candidate >= end + kMaxHold) candidate = end + kMaxHold;
  // A hold is only ever moved later, so a shorter hint from a concurrent call cannot cut it short.
  if (candidate > holdUntil_) holdUntil_ = candidate;
}

Status rateLimitRecorder::wait(const http::Context& ctx) {
  // The hold is read again after each sleep, since another call may have extended it meanwhile.
  // The mutex is not held while sleeping, so other calls can still report.
  for (;;) {
    system_clock::time_point until = holdUntil();
    auto left = until - clock_.Now();
    if (left <= system_clock::duration::zero()) return {};
    auto leftNs = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
    log::Warningf("GitHub API rate limit reached, on hold for %s until %s. The process will resume automatically.\n",
                  timefmt::FormatDuration(timefmt::RoundDuration(leftNs, timefmt::Second)), utcText(until));
    if (auto slept = clock_.Sleep(leftNs, ctx); !slept) return slept;
  }
}

Result<http::Response> rateLimitTransport::RoundTrip(const http::Request& req) {
  auto resp = transport_->RoundTrip(req);
  // A transport failure has no headers, so neither the recorder nor the slot changes.
  if (!resp) return resp;
  rateLimitHeaders h = parseRateLimitHeaders(resp->header, recorder_->clock().Now());
  recorder_->record(h);
  // The slot is there only when the request's context came from do_. Its type is checked first
  // because any_cast to a reference throws on a mismatch. If one call makes several round trips,
  // the headers of the last answer remain.
  if (const std::any* slot = req.context.Value(responseSlotKey); slot && slot->type() == typeid(Slot)) {
    if (const Slot& s = std::any_cast<const Slot&>(*slot)) *s = h;
  }
  return resp;
}

Status rateLimitClient::do_(const http::Context& ctx, const std::function<Status(const http::Context&)>& call) {
  if (auto st = recorder_->wait(ctx); !st) return st;
  // A slot of its own keeps this call's headers apart from those of concurrent calls, which the
  // recorder's last state would mix.
  Slot slot = std::make_shared<rateLimitHeaders>();
  http::Context callCtx = ctx.WithValue(responseSlotKey, slot);
  // Taken after the wait, so that observe compares the true start of the call with the latest
  // refusal.
  auto start = recorder_->clock().Now();
  Status result = call(callCtx);
  auto end = recorder_->clock().Now();
  recorder_->observe(result ? Error() : result.error(), *slot, start, end);
  return result;
}

Status rateLimitClient::Query(const http::Context& ctx, const graphql::Target& query,
                              const graphql::Variables& variables) {
  return do_(ctx, [&](const http::Context& c) { return client_.Query(c, query, variables); });
}

Status rateLimitClient::Mutate(const http::Context& ctx, const graphql::Target& mutation,
                               const graphql::Variable& input, const graphql::Variables& variables) {
  return do_(ctx, [&](const http::Context& c) { return client_.Mutate(c, mutation, input, variables); });
}

std::shared_ptr<rateLimitClient> newRateLimitClient(const std::shared_ptr<http::Client>& httpClient,
                                                    const std::string& endpointURL, http::Clock& clock) {
  auto recorder = std::make_shared<rateLimitRecorder>(clock);
  // Only the transport of `httpClient` is taken over and wrapped in a new client. Without one, a
  // retrying transport over a plain one is used.
  std::shared_ptr<http::Transport> inner = httpClient ? httpClient->transport() : nullptr;
  if (!inner) inner = core::httpclient::NewRetryTransport(core::httpclient::NewPlainTransport(), clock);
  auto wrapped = std::make_shared<http::Client>(std::make_shared<rateLimitTransport>(inner, recorder));
  std::string target = endpointURL.empty() ? endpoint::PublicGraphQLEndpoint() : endpointURL;
  return std::make_shared<rateLimitClient>(graphql::Client(wrapped, target), recorder);
}

Result<ClientConfig> New(const std::string& username, const std::string& token,
                         const std::optional<app::Spec>& appSpec, const std::string& url, Options options) {
  http::Clock& clock = options.clock ? *options.clock : http::SystemClock();
  // An address of blanks alone counts as empty and means the public service.
  std::string base = strings::TrimSpace(url).empty() ? endpoint::PublicURL() : endpoint::WithScheme(url);
  auto graphqlURL = graphQLEndpoint(base);
  if (!graphqlURL) return fail(graphqlURL.error());

  token::Credential cred;
  if (!options.noCredentials) {
    // A failure here is only logged and the next source is tried, whereas a failure in the
    // configured credentials ends New with an error.
    if (auto fromEnv = token::GetTokenSourceFromEnv(base); !fromEnv) {
      log::Debugf("no GitHub token found in environment variables: %s", fromEnv.error());
    } else {
      cred = *fromEnv;
    }
    if (!cred.source) {
      auto fromConfig = token::GetTokenSourceFromConfig(username, token, appSpec, base);
      if (!fromConfig) return fail(errorf("retrieving token source from configuration: %w", fromConfig.error()));
      cred = *fromConfig;
    }
    if (!cred.source) cred = token::GetFallbackTokenSourceFromEnv();
  }

  auto graphqlHTTP = core::httpclient::NewUncachedGraphQLClient();
  // Reached with `noCredentials` or when no source was found: the client still works, but sends no
  // token, and TokenSource is null.
  if (!cred.source) {
    log::Debugf("GitHub token is not set, API operations requiring authentication will fail.\n"
                "\tPlease refer to the documentation for more information:\n"
                "\t->  %s\n",
                githubScmDocumentationURL());
    return ClientConfig{"", newRateLimitClient(graphqlHTTP, *graphqlURL, clock), nullptr, base};
  }
  // The same reusing source serves the transport and the returned ClientConfig, so both draw on
  // one token.
  auto source = oauth2::Reuse(cred.source);
  // The token goes to the GraphQL endpoint's origin only, not where a redirect points.
  auto authed = std::make_shared<http::Client>(
      std::make_shared<oauth2::Transport>(source, graphqlHTTP->transport(), *graphqlURL));
  return ClientConfig{cred.username, newRateLimitClient(authed, *graphqlURL, clock), source, base};
}

}  // namespace korvatine::plugins::scms::github::client
