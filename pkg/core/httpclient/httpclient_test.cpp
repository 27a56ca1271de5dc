#include "pkg/core/httpclient/httpclient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "lib/http/curl.hpp"
#include "lib/http/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::httpclient {
namespace {

using namespace std::chrono_literals;
using Sleeps = std::vector<std::chrono::nanoseconds>;

// Fake clock installed for every transport made during a test; debug log
// captured.
class HttpClientTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    SetClockForTesting(&clock_);
    CapturedLogTest::SetUp();
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    DisableHTTPCache();
    CapturedLogTest::TearDown();
  }
  http::FakeClock clock_;
};

// A transport answering from a queue of canned responses (or errors).
class ScriptedTransport : public http::Transport {
 public:
  struct Answer {
    int code = 200;
    std::vector<std::pair<std::string, std::string>> header;
    std::string error;  // not empty: a transport error
  };
  std::deque<Answer> script;
  std::vector<http::Request> sent;
  std::vector<std::string> bodies;

  Result<http::Response> RoundTrip(const http::Request& req) override {
    sent.push_back(req);
    bodies.push_back(req.body ? req.body->ReadAll().value_or("?") : "");
    Answer a = script.size() > 1 ? script.front() : script.back();
    if (script.size() > 1) script.pop_front();
    if (!a.error.empty()) return fail(a.error);
    http::Response r;
    r.statusCode = a.code;
    r.status = std::to_string(a.code) + " " + http::StatusText(a.code);
    for (const auto& [k, v] : a.header) r.header.Add(k, v);
    r.body = http::NewStringBody("body " + std::to_string(sent.size()));
    r.request = req;
    return r;
  }
};

// The status codes a server answers in turn (the last one from then on),
// with a count of the requests it saw.
class SequenceServer {
 public:
  explicit SequenceServer(std::vector<int> codes, std::vector<std::pair<std::string, std::string>> header = {}) {
    auto handler = [this, codes, header](const httplib::Request& req, httplib::Response& res) {
      size_t n = hits++;
      res.status = codes[std::min(n, codes.size() - 1)];
      for (const auto& [k, v] : header) res.set_header(k, v);
      methods.push_back(req.method);
      authorizations.push_back(req.get_header_value("Authorization"));
      userAgents.push_back(req.get_header_value("User-Agent"));
      bodies.push_back(req.body);
      res.set_content("answer " + std::to_string(n + 1), "text/plain");
    };
    server.server().Get(".*", handler);
    server.server().Post(".*", handler);
    server.Start();
  }
  http::testing::TestServer server;
  std::atomic<size_t> hits{0};
  std::vector<std::string> methods, authorizations, userAgents, bodies;
};

TEST_F(HttpClientTest, GetRetriedAfter503UntilItSucceeds) {
  SequenceServer s({503, 503, 200});
  http::Client c(DefaultTransport());
  auto r = c.Get(s.server.URL("/index.json"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(*r->ReadBody(), "answer 3");
  EXPECT_EQ(s.hits, 3u);
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{1s, 2s}));
  std::string url = s.server.URL("/index.json");
  EXPECT_EQ(out_.str(), "DEBUG: retrying GET " + url + " in 1s\nDEBUG: retrying GET " + url + " in 2s\n");
}

TEST_F(HttpClientTest, GetGivesUpAfterThreeRetries) {
  SequenceServer s({503, 503, 503, 503, 200});
  auto r = http::Client(DefaultTransport()).Get(s.server.URL("/x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusCode, 503) << "a request is sent at most four times";
  EXPECT_EQ(s.hits, 4u);
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{1s, 2s, 4s}));
}

TEST_F(HttpClientTest, PostRetriedOnlyWhenMarkedOrAnswered429) {
  SequenceServer s({503, 200});
  http::Client c(DefaultTransport());
  auto plain = c.Do(http::NewRequest("POST", s.server.URL("/q"), "{}"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->statusCode, 503);
  EXPECT_EQ(s.hits, 1u);

  SequenceServer marked({503, 200});
  auto r = c.Do(Idempotent(http::NewRequest("POST", marked.server.URL("/q"), "{\"x\":1}")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(marked.bodies, (std::vector<std::string>{"{\"x\":1}", "{\"x\":1}"})) << "the body is sent again";

  SequenceServer limited({429, 200}, {{"Retry-After", "5"}});
  auto after429 = c.Do(http::NewRequest("POST", limited.server.URL("/q"), "b"));
  ASSERT_TRUE(after429);
  EXPECT_EQ(after429->statusCode, 200);
  EXPECT_EQ(limited.methods, (std::vector<std::string>{"POST", "POST"}));
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{1s, 5s}));
}

TEST_F(HttpClientTest, RetryAfterWithinTheTotalCap) {
  SequenceServer s({429}, {{"Retry-After", "50"}});
  auto r = http::Client(DefaultTransport()).Get(s.server.URL("/x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusCode, 429);
  EXPECT_EQ(s.hits, 3u) << "a third wait would bring the total to 150 seconds";
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{50s, 50s}));
  EXPECT_EQ(*r->ReadBody(), "answer 3") << "the last response comes back unread";
}

TEST_F(HttpClientTest, ServerDelays) {
  auto date = [&](std::chrono::seconds ahead) {
    std::time_t t = std::chrono::system_clock::to_time_t(clock_.Now() + ahead);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    return std::string(buf);
  };
  auto unixTime = [&](std::chrono::seconds ahead) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                              (clock_.Now() + ahead).time_since_epoch()).count());
  };
  struct Case {
    const char* name;
    int code;
    std::vector<std::pair<std::string, std::string>> header;
    Sleeps want;  // the first wait
  } cases[] = {
      {"Retry-After seconds", 503, {{"retry-after", " 3 "}}, {3s}},
      {"Retry-After date", 503, {{"Retry-After", date(7s)}}, {7s}},
      {"Retry-After past date", 503, {{"Retry-After", date(-60s)}}, {}},
      {"Retry-After zero", 429, {{"Retry-After", "0"}}, {}},
      {"Retry-After junk", 503, {{"Retry-After", "soon"}}, {1s}},
      {"Ratelimit-Reset seconds", 429, {{"Ratelimit-Reset", "30"}}, {30s}},
      {"Ratelimit-Reset Unix time", 429, {{"Ratelimit-Reset", unixTime(20s)}}, {20s}},
      {"Ratelimit-Reset past Unix time", 429, {{"Ratelimit-Reset", unixTime(-20s)}}, {}},
      {"X-Ratelimit-Reset after junk", 429, {{"Ratelimit-Reset", "x"}, {"X-Ratelimit-Reset", "9"}}, {9s}},
      {"reset ignored without 429", 503, {{"Ratelimit-Reset", "30"}}, {1s}},
      {"Retry-After wins over reset", 429, {{"Retry-After", "2"}, {"Ratelimit-Reset", "30"}}, {2s}},
      {"huge Retry-After", 429, {{"Retry-After", "99999999999999999999999999"}}, {}},
  };
  for (const auto& c : cases) {
    http::FakeClock clock;
    auto inner = std::make_shared<ScriptedTransport>();
    inner->script = {{c.code, c.header}, {200}};
    auto r = NewRetryTransport(inner, clock)->RoundTrip(http::NewRequest("GET", "http://h/x"));
    ASSERT_TRUE(r) << c.name;
    auto sleeps = clock.Sleeps();
    if (sleeps.size() > 1) sleeps.resize(1);
    EXPECT_EQ(sleeps, c.want) << c.name;
    if (std::string(c.name) == "huge Retry-After") EXPECT_EQ(r->statusCode, 429) << "never waited for";
    else EXPECT_EQ(r->statusCode, 200) << c.name;
  }
  // A 503 with only a reset field waits 1, 2 and 4 seconds.
  http::FakeClock clock;
  auto inner = std::make_shared<ScriptedTransport>();
  inner->script = {{503, {{"Ratelimit-Reset", "30"}}}};
  ASSERT_TRUE(NewRetryTransport(inner, clock)->RoundTrip(http::NewRequest("GET", "http://h/x")));
  EXPECT_EQ(clock.Sleeps(), (Sleeps{1s, 2s, 4s}));
}

TEST_F(HttpClientTest, TransportErrors) {
  auto inner = std::make_shared<ScriptedTransport>();
  inner->script = {{0, {}, "connection refused"}, {0, {}, "connection refused"}, {200}};
  auto retry = NewRetryTransport(inner, clock_);
  auto r = retry->RoundTrip(http::NewRequest("GET", "http://h/x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(inner->sent.size(), 3u);

  inner->sent.clear();
  inner->script = {{0, {}, "connection refused"}, {200}};
  auto post = retry->RoundTrip(http::NewRequest("POST", "http://h/x", "b"));
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().message(), "connection refused");
  EXPECT_EQ(inner->sent.size(), 1u);

  // Against a closed port: the real transport's error, after the retries.
  http::testing::TestServer gone;
  gone.Start();
  std::string addr = "http://u:secret@127.0.0.1:" + std::to_string(gone.port()) + "/x";
  gone.Stop();
  auto refused = http::Client(DefaultTransport()).Get(addr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  EXPECT_EQ(out_.str().find("secret"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("retrying GET http://****:****@127.0.0.1:"), std::string::npos) << out_.str();
}

// A server that stalls for the whole limit is asked once: the run goes on.
TEST_F(HttpClientTest, StalledRequestsAreNotRetried) {
  http::testing::StallingServer server;
  http::SetStallTimeoutForTesting(300ms);
  auto r = http::Client(DefaultTransport()).Get(server.URL("/x"));
  http::SetStallTimeoutForTesting(0ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(http::ErrTimedOut)) << r.error().message();
  EXPECT_EQ(r.error().message(), "Get \"" + server.URL("/x") + "\": no data sent or received for 300ms: timed out");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, CancelledDuringAWait) {
  auto inner = std::make_shared<ScriptedTransport>();
  inner->script = {{503}};
  auto [ctx, cancel] = http::Context().WithCancel();
  clock_.OnSleep([cancel = cancel](std::chrono::nanoseconds) { cancel(); });
  http::Request req = http::NewRequest("GET", "http://h/x");
  req.context = ctx;
  auto r = NewRetryTransport(inner, clock_)->RoundTrip(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(http::ErrCanceled));
  EXPECT_EQ(inner->sent.size(), 1u);
}

TEST_F(HttpClientTest, RequestBodyReadFailure) {
  class Broken : public http::Body {
   public:
    Result<std::string> ReadAll() override { return fail("disk on fire"); }
  };
  auto inner = std::make_shared<ScriptedTransport>();
  inner->script = {{200}};
  http::Request req = http::NewRequest("POST", "http://h/x");
  req.body = std::make_shared<Broken>();
  auto r = NewRetryTransport(inner, clock_)->RoundTrip(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading request body: disk on fire");
  EXPECT_TRUE(inner->sent.empty());
}

TEST_F(HttpClientTest, UserAgent) {
  EXPECT_EQ(UserAgentFor("1.2.3"), "Korvatine/1.2.3");
  EXPECT_EQ(UserAgentFor(""), "Korvatine");
  SequenceServer s({200});
  http::Client c(DefaultTransport());
  ASSERT_TRUE(c.Get(s.server.URL("/")));
  auto own = http::NewRequest("GET", s.server.URL("/"));
  own.header.Set("User-Agent", "custom/1");
  ASSERT_TRUE(c.Do(own));
  EXPECT_EQ(s.userAgents, (std::vector<std::string>{UserAgent(), "custom/1"}));
  EXPECT_EQ(UserAgent().rfind("Korvatine", 0), 0u);
}

TEST_F(HttpClientTest, CacheServesSuccessfulGetsOncePerCredential) {
  SequenceServer s({200});
  EnableHTTPCache();
  http::Client c(DefaultTransport());
  std::string url = s.server.URL("/releases.json");
  auto first = c.Get(url);
  auto second = c.Get(url);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(*first->ReadBody(), "answer 1");
  EXPECT_EQ(*second->ReadBody(), "answer 1");
  EXPECT_EQ(second->status, "200 OK");
  EXPECT_EQ(second->contentLength, 8);
  EXPECT_EQ(ActiveCache()->Len(), 1u);
  EXPECT_NE(out_.str().find("DEBUG: http cache store: " + url + "\n"), std::string::npos);
  EXPECT_NE(out_.str().find("DEBUG: http cache hit: " + url + "\n"), std::string::npos);

  for (const char* token : {"Bearer one", "Bearer two", "Bearer one"}) {
    auto req = http::NewRequest("GET", s.server.URL("/private"));
    req.header.Set("Authorization", token);
    ASSERT_TRUE(c.Do(req));
  }
  EXPECT_EQ(s.hits, 3u) << "two tokens, two fetches; the first token's answer is served again";
  EXPECT_EQ(s.authorizations.back(), "Bearer two");

  auto json = http::NewRequest("GET", url);
  json.header.Set("Accept", "application/json");
  ASSERT_TRUE(c.Do(json));
  EXPECT_EQ(s.hits, 4u) << "another Accept is another entry";

  ASSERT_TRUE(c.Do(http::NewRequest("POST", url, "")));
  ASSERT_TRUE(c.Do(http::NewRequest("POST", url, "")));
  EXPECT_EQ(s.hits, 6u) << "only GETs are cached";
}

TEST_F(HttpClientTest, CacheKeepsNoFailuresAndEndsWithTheRun) {
  SequenceServer s({404});
  EnableHTTPCache();
  auto cached = DefaultTransport();
  http::Client c(cached);
  ASSERT_TRUE(c.Get(s.server.URL("/missing")));
  ASSERT_TRUE(c.Get(s.server.URL("/missing")));
  EXPECT_EQ(s.hits, 2u);

  SequenceServer ok({200});
  ASSERT_TRUE(c.Get(ok.server.URL("/a")));
  DisableHTTPCache();
  EXPECT_EQ(ActiveCache(), nullptr);
  ASSERT_TRUE(c.Get(ok.server.URL("/a")));
  EXPECT_EQ(ok.hits, 1u) << "a sender made while the cache was on keeps it";
  ASSERT_TRUE(http::Client(DefaultTransport()).Get(ok.server.URL("/a")));
  EXPECT_EQ(ok.hits, 2u) << "senders made afterwards go to the network";
}

TEST_F(HttpClientTest, ThrottleWaitsForTokens) {
  auto inner = std::make_shared<ScriptedTransport>();
  inner->script = {{200}};
  auto throttled = NewThrottledTransport(inner, 1s, 1, clock_);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(throttled->RoundTrip(http::NewRequest("GET", "http://h/x")));
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{1s, 1s})) << "the bucket starts full";
  clock_.Advance(5s);
  ASSERT_TRUE(throttled->RoundTrip(http::NewRequest("GET", "http://h/x")));
  EXPECT_EQ(clock_.Sleeps().size(), 2u) << "a token was gained meanwhile";

  auto burst = NewThrottledTransport(inner, 500ms, 3, clock_);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(burst->RoundTrip(http::NewRequest("GET", "http://h/x")));
  EXPECT_EQ(clock_.Sleeps().size(), 3u);
  EXPECT_EQ(clock_.Sleeps().back(), 500ms);

  auto unlimited = NewThrottledTransport(inner, 0s, 0, clock_);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(unlimited->RoundTrip(http::NewRequest("GET", "http://h/x")));
  EXPECT_EQ(clock_.Sleeps().size(), 3u);

  auto [ctx, cancel] = http::Context().WithCancel();
  clock_.OnSleep([cancel = cancel](std::chrono::nanoseconds) { cancel(); });
  auto req = http::NewRequest("GET", "http://h/x");
  req.context = ctx;
  auto r = throttled->RoundTrip(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(http::ErrCanceled));
}

TEST_F(HttpClientTest, ThrottledClientRetriesBelowTheThrottle) {
  SequenceServer s({502, 200});
  auto c = NewThrottledRetryClient(1s, 1);
  ASSERT_TRUE(c->Get(s.server.URL("/a")));
  ASSERT_TRUE(c->Get(s.server.URL("/a")));
  EXPECT_EQ(s.hits, 3u);
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{1s})) << "the retry wait of 1s also refilled the bucket";
}

TEST_F(HttpClientTest, GraphQLReadOnlyQueriesAreRetried) {
  struct Case {
    const char* body;
    bool retried;
  } cases[] = {
      {R"({"query":"{ viewer { login } }"})", true},
      {R"({"query":"  query Q { viewer { login } }","variables":{}})", true},
      {R"({"query":"query { a }","operationName":""})", true},
      {R"({"query":"query Q { a }","operationName":"Q"})", false},
      {R"({"query":"mutation { addStar }"})", false},
      {R"({"Query":"{ a }"})", true},
      {R"({"query":5})", false},
      {R"([1,2])", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<ScriptedTransport>();
    inner->script = {{502}, {200}};
    auto gql = NewGraphQLTransport(NewRetryTransport(inner, clock_));
    auto r = gql->RoundTrip(http::NewRequest("POST", "https://api.example.com/graphql", c.body));
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(inner->sent.size(), c.retried ? 2u : 1u) << c.body;
    EXPECT_EQ(inner->bodies.front(), c.body) << "the body still goes out whole";
  }
  SequenceServer s({502, 200});
  EnableHTTPCache();
  auto client = NewUncachedGraphQLClient();
  ASSERT_TRUE(client->Do(http::NewRequest("POST", s.server.URL("/graphql"), R"({"query":"{ a }"})")));
  EXPECT_EQ(s.hits, 2u);
  EXPECT_EQ(ActiveCache()->Len(), 0u);
}

TEST_F(HttpClientTest, SpansCarryMaskedAddresses) {
  struct Recorder : telemetry::TracerProvider {
    struct S : telemetry::Span {
      std::string* out;
      void setAttribute(const std::string& k, const Value& v) override { *out += k + "=" + v.dump() + ";"; }
      void End() override { *out += "end;"; }
    };
    std::string text;
    std::shared_ptr<telemetry::Span> Start(const std::string& name, const std::shared_ptr<telemetry::Span>&) override {
      text += name + ":";
      auto s = std::make_shared<S>();
      s->out = &text;
      return s;
    }
  };
  auto rec = std::make_shared<Recorder>();
  telemetry::SetTracerProvider(rec);
  SequenceServer s({200});
  std::string url = s.server.URL("/x");
  std::string withUser = "http://me:pw@" + url.substr(7);
  ASSERT_TRUE(http::Client(DefaultTransport()).Get(withUser));
  telemetry::SetTracerProvider(nullptr);
  EXPECT_EQ(rec->text, "HTTP GET:http.request.method=\"GET\";url.full=\"http://****:****@" + url.substr(7) +
                           "\";http.response.status_code=200;end;");
}

}  // namespace
}  // namespace korvatine::core::httpclient
