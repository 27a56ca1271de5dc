/*
 * Sends HTTP requests through nested transports, each adding one behaviour before handing the
 * request to the transport it holds. Retrying decides by method, status and an idempotent mark
 * that travels in the request's context, which is how the GraphQL layer influences the retry layer
 * beneath it. The cache in force and the clock override are process-wide, each behind its own
 * mutex, and are read when a chain is built. Changing them later therefore leaves existing chains
 * as they are.
 */
#include "pkg/core/httpclient/httpclient.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "buildinfo.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"
#include "lib/redact/redact.hpp"
#include "lib/timefmt/duration.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::httpclient {

using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// The key of the idempotent mark in a request's context.
constexpr const char* idempotentKey = "korvatine.httpclient.idempotent";

// Counts repeats after the first attempt, so one request is sent at most four times.
constexpr int kMaxRetries = 3;
// Bounds the sum of the waits between attempts, not the time the attempts themselves take.
constexpr nanoseconds kMaxTotalDelay = seconds(120);

// Guards only the pointer below; the entries of a cache are guarded by that cache's own lock.
std::mutex cacheMu;
std::shared_ptr<cachingTransport> activeCache;

std::mutex clockMu;
http::Clock* clockOverride = nullptr;

// The lock covers reading the pointer, not using the clock. Transports keep the returned
// reference, so an override must outlive those built with it.
http::Clock& currentClock() {
  std::lock_guard<std::mutex> lock(clockMu);
  return clockOverride ? *clockOverride : http::SystemClock();
}

// Guards the upper end only, which is enough for the waits added here, as they are never negative.
// A hint of the longest duration added to a 1 s total stays at the maximum instead of overflowing,
// and so exceeds the retry limit.
nanoseconds saturatingAdd(nanoseconds a, nanoseconds b) {
  if (b > nanoseconds::zero() && a > nanoseconds::max() - b) return nanoseconds::max();
  return a + b;
}

// Seconds as a duration; values too large for the duration type become the
// longest duration, which no retry waits for.
nanoseconds secondsToDuration(long double secs) {
  // A reset time already past arrives here as a negative number and means no wait.
  if (secs <= 0) return nanoseconds::zero();
  // Tested before the conversion below, because converting a value outside the integer's range is
  // undefined.
  if (secs >= static_cast<long double>(nanoseconds::max().count()) / 1e9L) return nanoseconds::max();
  return nanoseconds(static_cast<std::int64_t>(secs * 1e9L));
}

// A decimal integer of 0 or more (digits only, an optional sign as Go's
// Atoi reads it); very long numbers saturate.
std::optional<long double> nonNegativeInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long double v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // "-0" passes as 0, while "-5" is refused.
  if (negative && v != 0) return std::nullopt;
  return v;
}

std::string trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

nanoseconds until(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now) {
  if (t <= now) return nanoseconds::zero();
  return std::chrono::duration_cast<nanoseconds>(t - now);
}

// The wait the server asks for, if any.
std::optional<nanoseconds> serverDelay(const http::Response& resp, std::chrono::system_clock::time_point now) {
  // Read for every status that is retried and preferred to the rate limit fields. A value that is
  // neither a number nor a date falls through to them.
  if (resp.header.Has("Retry-After")) {
    std::string v = trimSpace(resp.header.Get("Retry-After"));
    if (auto n = nonNegativeInteger(v)) return secondsToDuration(*n);
    if (auto date = http::ParseHTTPDate(v)) return until(*date, now);
  }
  if (resp.statusCode == 429) {
    for (const char* name : {"Ratelimit-Reset", "X-Ratelimit-Reset"}) {
      auto n = nonNegativeInteger(trimSpace(resp.header.Get(name)));
      if (!n) continue;
      // Small numbers are waits, large ones points in time: 30 means 30 s, while 1700000060 read
      // at 1700000000 means 60 s.
      if (*n <= 1e9L) return secondsToDuration(*n);
      // A Unix time in seconds.
      long double nowSecs =
          std::chrono::duration_cast<std::chrono::duration<long double>>(now.time_since_epoch()).count();
      return secondsToDuration(*n - nowSecs);
    }
  }
  return std::nullopt;
}

// A 429 is retried whatever the method. Failed sends and 502, 503 or 504 leave open whether the
// request took effect, so these are repeated only for idempotent requests.
bool shouldRetry(const http::Request& req, const Result<http::Response>& resp) {
  // A server that stalled for the whole limit is not asked again: the run goes on.
  if (!resp) return IsIdempotent(req) && !resp.error().is(http::ErrTimedOut);
  switch (resp->statusCode) {
    case 429:
      return true;
    case 502:
    case 503:
    case 504:
      return IsIdempotent(req);
    default:
      return false;
  }
}

// Repeats a request while shouldRetry agrees and both the retry count and the total wait allow it.
// The clock is held by reference and must outlive the transport.
class retryTransport : public http::Transport {
 public:
  retryTransport(std::shared_ptr<http::Transport> transport, http::Clock& clock)
      : transport_(std::move(transport)), clock_(clock) {}

  Result<http::Response> RoundTrip(const http::Request& in) override {
    http::Request req = in;
    if (req.header.Get("User-Agent").empty()) req.header.Set("User-Agent", UserAgent());
    std::optional<std::string> saved;
    // Sending uses up a body stream, so the content is read into memory once and each attempt gets
    // a new stream over it.
    if (req.body) {
      auto content = req.body->ReadAll();
      (void)req.body->Close();
      if (!content) return fail(errorf("reading request body: %w", content.error()));
      saved = std::move(*content);
      req.body = http::NewStringBody(*saved);
    }

    auto resp = transport_->RoundTrip(req);
    nanoseconds total = nanoseconds::zero();
    for (int attempt = 0; attempt < kMaxRetries && shouldRetry(req, resp); ++attempt) {
      std::optional<nanoseconds> hinted = resp ? serverDelay(*resp, clock_.Now()) : std::nullopt;
      // Without a hint from the server the waits are 1, 2 and 4 s.
      nanoseconds delay = hinted ? *hinted : nanoseconds(seconds(1LL << attempt));
      total = saturatingAdd(total, delay);
      // Leaves before the body is drained, so the caller can still read the last response. Hints
      // of 100 s and then 30 s make 130 s, so the second wait is not begun; a total of exactly 120
      // s is still allowed.
      if (total > kMaxTotalDelay) return resp;
      if (resp) {
        // The response is about to be replaced, so its body is read to the end and closed first. A
        // failure in either ends the call.
        auto drained = resp->body->ReadAll();
        auto closed = resp->body->Close();
        if (!drained) return fail(drained.error());
        if (!closed) return fail(closed.error());
      }
      log::Debugf("retrying %s %s in %s", req.Method(), redact::URL(req.url), timefmt::FormatDuration(delay));
      if (delay > nanoseconds::zero()) {
        // The wait is tied to the request's context; if it is cut short, the caller gets that
        // error and not the earlier response.
        if (auto slept = clock_.Sleep(delay, req.context); !slept) return fail(slept.error());
      }
      if (saved) req.body = http::NewStringBody(*saved);
      resp = transport_->RoundTrip(req);
    }
    return resp;
  }

 private:
  std::shared_ptr<http::Transport> transport_;
  http::Clock& clock_;
};

// Go's rate.Limiter for one event at a time.
class tokenBucket {
 public:
  tokenBucket(nanoseconds interval, int burst, http::Clock& clock)
      : unlimited_(interval <= nanoseconds::zero()), interval_(interval), burst_(burst), tokens_(burst), clock_(clock),
        last_(clock.Now()) {}

  // Takes a token under the lock, going into debt if there is none, and sleeps off the debt
  // outside it so that other callers can queue. With a 1 s interval and a burst of 1, three calls
  // at the same instant wait 0, 1 and 2 s.
  Status Wait(const http::Context& ctx) {
    // Returning here also keeps a zero interval out of the division below.
    if (unlimited_) return {};
    if (burst_ < 1) return fail(format("rate: Wait(n=1) exceeds limiter's burst %d", burst_));
    if (Error e = ctx.Err(); !e.empty()) return fail(e);
    nanoseconds delay;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = clock_.Now();
      // If the clock steps back, nothing is gained and `last_` stays, so the same stretch of time
      // is not credited twice.
      if (now > last_) {
        double gained = std::chrono::duration<double>(now - last_).count() /
                        std::chrono::duration<double>(interval_).count();
        // The cap keeps an idle period from saving up more than `burst_` tokens.
        tokens_ = std::min<double>(burst_, tokens_ + gained);
        last_ = now;
      }
      tokens_ -= 1;
      delay = tokens_ < 0 ? nanoseconds(static_cast<std::int64_t>(-tokens_ * static_cast<double>(interval_.count())))
                          : nanoseconds::zero();
    }
    if (delay <= nanoseconds::zero()) return {};
    if (auto slept = clock_.Sleep(delay, ctx); !slept) {
      std::lock_guard<std::mutex> lock(mu_);
      tokens_ += 1;  // the token was never used
      return slept;
    }
    return {};
  }

 private:
  const bool unlimited_;
  const nanoseconds interval_;
  const int burst_;
  // Fractional because refills are proportional to time, and negative while callers are waiting
  // for tokens already promised to them.
  double tokens_;
  http::Clock& clock_;
  std::mutex mu_;
  std::chrono::system_clock::time_point last_;
};

// Takes one token for each RoundTrip and sends nothing if the wait fails. Repeats made by a retry
// transport inside it take no further tokens.
class throttledTransport : public http::Transport {
 public:
  throttledTransport(std::shared_ptr<http::Transport> inner, nanoseconds interval, int burst, http::Clock& clock)
      : roundTripperWrapper_(std::move(inner)), rateLimiter_(interval, burst, clock) {}

  Result<http::Response> RoundTrip(const http::Request& req) override {
    if (auto st = rateLimiter_.Wait(req.context); !st) return fail(st.error());
    return roundTripperWrapper_->RoundTrip(req);
  }

 private:
  std::shared_ptr<http::Transport> roundTripperWrapper_;
  tokenBucket rateLimiter_;
};

// The member `name` of `obj`: an exact match first, else one that differs in
// case only (as Go's JSON decoding finds fields).
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name) {
  // The exact name wins when an object holds both "query" and "Query".
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (i.key().size() == name.size() &&
        std::equal(name.begin(), name.end(), i.key().begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      return &*i;
  }
  return nullptr;
}

// Reads a fresh copy from getBody, so the body to be sent stays unread. Whatever cannot be read or
// understood counts as not read-only, which merely costs the request its extra retries.
bool isReadOnlyGraphQLQuery(const http::Request& req) {
  if (!req.getBody) return false;
  auto copy = req.getBody();
  if (!copy || !*copy) return false;
  auto content = (*copy)->ReadAll();
  (void)(*copy)->Close();
  if (!content) return false;
  // With exceptions turned off, bad JSON gives a discarded value, tested on the next line.
  nlohmann::json doc = nlohmann::json::parse(*content, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return false;
  std::string query, operationName;
  if (doc.is_object()) {
    for (auto [name, out] : {std::pair{"query", &query}, std::pair{"operationName", &operationName}}) {
      const nlohmann::json* m = member(doc, name);
      if (!m || m->is_null()) continue;
      if (!m->is_string()) return false;
      *out = m->get<std::string>();
    }
  }
  // A document may hold several operations with this name choosing one, so the start of the text
  // would not tell whether a mutation runs.
  if (!operationName.empty()) return false;
  std::string q = trimSpace(query);
  // Both tests are for a prefix: "{ a }" and "query { a }" pass, while "mutation" or a text
  // opening with a comment does not.
  return q.rfind("query", 0) == 0 || q.rfind("{", 0) == 0;
}

// Has to sit outside the retry transport, which reads the mark from the context. The HTTP method
// sent stays the same.
class graphQLTransport : public http::Transport {
 public:
  explicit graphQLTransport(std::shared_ptr<http::Transport> transport) : transport_(std::move(transport)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override {
    if (isReadOnlyGraphQLQuery(req)) return transport_->RoundTrip(Idempotent(req));
    return transport_->RoundTrip(req);
  }

 private:
  std::shared_ptr<http::Transport> transport_;
};

// Records each request in a trace span, its address masked.
class tracingTransport : public http::Transport {
 public:
  explicit tracingTransport(std::shared_ptr<http::Transport> transport) : transport_(std::move(transport)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override {
    std::string method = req.Method();
    // In the chains built here this transport lies beneath the retries, so each attempt gets a
    // span of its own.
    auto span = telemetry::Tracer().Start("HTTP " + method, nullptr);
    span->SetAttribute("http.request.method", method);
    span->SetAttribute("url.full", redact::URL(req.url));
    auto resp = transport_->RoundTrip(req);
    if (!resp) {
      telemetry::RecordSpanError(*span, resp.error());
    } else {
      span->SetAttribute("http.response.status_code", resp->statusCode);
      // A status of 400 to 499 is recorded as an attribute but does not mark the span as failed.
      if (resp->statusCode >= 500) span->SetStatusError(resp->status);
    }
    span->End();
    return resp;
  }

 private:
  std::shared_ptr<http::Transport> transport_;
};

// The cache key: address, accepted types, and a digest of the credentials.
std::string cacheKey(const http::Request& req) {
  std::vector<std::pair<std::string, std::string>> creds;
  for (const auto& [name, value] : req.header.Fields())
    if (http::IsCredentialHeader(name)) creds.emplace_back(http::CanonicalHeaderKey(name), value);
  // Sorting makes the key independent of the order in which the credential fields were set; the
  // names were already brought to one spelling.
  std::sort(creds.begin(), creds.end());
  std::string material;
  for (const auto& [name, value] : creds) material += name + ":" + value + "\n";
  std::string key = req.url + "\n";
  for (const auto& accept : req.header.Values("Accept")) key += accept + "\n";
  // Only the digest enters the key, so the cache's map does not hold the credentials in its keys.
  // Requests without credentials share the digest of an empty text.
  key += "credentials " + hash::Sha256Hex(material);
  return key;
}

}  // namespace

std::string UserAgentFor(const std::string& version) {
  return version.empty() ? "Korvatine" : "Korvatine/" + version;
}

std::string UserAgent() { return UserAgentFor(KORVATINE_VERSION); }

bool IsIdempotent(const http::Request& req) {
  const std::string& m = req.method;
  if (m.empty() || m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE") return true;
  // The stored type is checked before the cast, which would throw on a mark of another type.
  const std::any* mark = req.context.Value(idempotentKey);
  return mark && mark->type() == typeid(bool) && std::any_cast<bool>(*mark);
}

// The mark goes into the copy's context only, so `req` itself keeps its retry behaviour.
http::Request Idempotent(const http::Request& req) {
  http::Request copy = req;
  copy.context = req.context.WithValue(idempotentKey, true);
  return copy;
}

// Looks up under a shared lock and sends with no lock held, so a slow request does not block
// others. Two simultaneous misses on one key therefore both go out, and the later one to finish
// overwrites the entry.
Result<http::Response> cachingTransport::RoundTrip(const http::Request& req) {
  if (req.Method() != "GET") return transport_->RoundTrip(req);
  const std::string key = cacheKey(req);
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      const cachedResponse& c = it->second;
      http::Response r;
      r.statusCode = c.StatusCode;
      r.status = c.Status;
      r.header = c.Header;
      // Every hit gets its own stream over the stored text, so one reader cannot use up another's
      // body.
      r.body = http::NewStringBody(c.Body);
      r.contentLength = static_cast<std::int64_t>(c.Body.size());
      r.request = req;
      // `c` points into the map, so the lock is released only after everything has been copied out
      // of it.
      lock.unlock();
      log::Debugf("http cache hit: %s", redact::URL(req.url));
      return r;
    }
  }
  auto resp = transport_->RoundTrip(req);
  if (!resp) return resp;
  // Other responses go back with their body unread and are not stored, so the next GET asks the
  // server again.
  if (resp->statusCode < 200 || resp->statusCode > 299) return resp;
  auto body = resp->body->ReadAll();
  (void)resp->body->Close();
  if (!body) return fail(body.error());
  // Reading for the cache used up the original stream, so the caller gets a new one with the same
  // content.
  resp->body = http::NewStringBody(*body);
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    entries_[key] = cachedResponse{resp->statusCode, resp->status, resp->header, *body};
  }
  log::Debugf("http cache store: %s", redact::URL(req.url));
  return resp;
}

size_t cachingTransport::Len() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return entries_.size();
}

std::shared_ptr<http::Transport> NewPlainTransport() {
  return std::make_shared<tracingTransport>(http::NewCurlTransport());
}

std::shared_ptr<http::Transport> NewRetryTransport(std::shared_ptr<http::Transport> inner, http::Clock& clock) {
  return std::make_shared<retryTransport>(std::move(inner), clock);
}

std::shared_ptr<http::Transport> NewThrottledTransport(std::shared_ptr<http::Transport> inner, nanoseconds interval,
                                                       int burst, http::Clock& clock) {
  return std::make_shared<throttledTransport>(std::move(inner), interval, burst, clock);
}

std::shared_ptr<http::Transport> NewGraphQLTransport(std::shared_ptr<http::Transport> inner) {
  return std::make_shared<graphQLTransport>(std::move(inner));
}

std::shared_ptr<cachingTransport> ActiveCache() {
  std::lock_guard<std::mutex> lock(cacheMu);
  return activeCache;
}

// Retries lie outside the cache, so a response that succeeds on a later attempt is stored too. The
// shared pointer keeps the cache alive for this chain even after DisableHTTPCache.
std::shared_ptr<http::Transport> DefaultTransport() {
  std::shared_ptr<http::Transport> inner = ActiveCache();
  if (!inner) inner = NewPlainTransport();
  return NewRetryTransport(std::move(inner), currentClock());
}

// The throttle is outermost, so a request answered from the cache still spends a token.
std::shared_ptr<http::Client> NewThrottledRetryClient(nanoseconds interval, int burst) {
  return std::make_shared<http::Client>(NewThrottledTransport(DefaultTransport(), interval, burst, currentClock()));
}

std::shared_ptr<http::Client> NewUncachedGraphQLClient() {
  return std::make_shared<http::Client>(
      NewGraphQLTransport(NewRetryTransport(NewPlainTransport(), currentClock())));
}

std::shared_ptr<http::Client> NewUncachedClient() {
  return std::make_shared<http::Client>(NewRetryTransport(NewPlainTransport(), currentClock()));
}

// The cache is built before the lock is taken, so the mutex is held only for the swap. Calling
// this again starts over with no entries.
void EnableHTTPCache() {
  auto cache = std::make_shared<cachingTransport>(NewPlainTransport());
  std::lock_guard<std::mutex> lock(cacheMu);
  activeCache = std::move(cache);
}

void DisableHTTPCache() {
  std::lock_guard<std::mutex> lock(cacheMu);
  activeCache.reset();
}

// The pointer is not owned. Chains already built keep the clock they were given, so a test sets
// this before creating its clients.
void SetClockForTesting(http::Clock* clock) {
  std::lock_guard<std::mutex> lock(clockMu);
  clockOverride = clock;
}

}  // namespace korvatine::core::httpclient
