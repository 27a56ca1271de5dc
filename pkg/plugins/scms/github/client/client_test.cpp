/*
 * Exercises construction of the GitHub client, the order in which credentials win, and the
 * handling of rate limits. Some tests call New, the header parser or the hold recorder directly,
 * while others send GraphQL requests to servers running inside the test and then inspect what
 * arrived there. The fixtures own a fake clock that is handed to clients, recorders and the retry
 * loop, so a hold appears as a recorded sleep instead of real waiting. Environment variables are
 * set before New is called, because the resulting configuration reflects their values at that
 * moment.
 */
#include "pkg/plugins/scms/github/client/client.hpp"

#include <gtest/gtest.h>

#include "lib/http/testing.hpp"
#include "lib/testservers/github/github.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/scms/github/ratelimit.hpp"
#include "pkg/plugins/utils/github/testing.hpp"
#include "pkg/plugins/utils/github/token/token.hpp"

namespace korvatine::plugins::scms::github::client {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
namespace fake = testservers::github;

// GoogleTest builds a new fixture object for each test, so every test begins with a new clock.
// That clock starts at 1700000000 seconds since the epoch, which is what makes exact dates in
// expected log texts possible.
class GitHubClientTest : public core::log::CapturedLogTest {
 protected:
  utils::github::testing::ScopedGitHubEnv env;
  // Recorders and clients refer to this clock rather than owning one. As a fixture member it
  // outlives the local objects of a test body.
  http::FakeClock clock;
  // Expected instants are computed from the fake clock, so they can be compared for equality with
  // what the code under test stored.
  system_clock::time_point now() { return clock.Now(); }
};

// The endpoint is not part of the configuration, so the helper casts down to the concrete client
// to read it. A null client or one of another type gives an empty string, which then fails the
// comparison instead of crashing the test.
std::string endpointOf(const ClientConfig& cfg) {
  auto* c = dynamic_cast<rateLimitClient*>(cfg.Client.get());
  return c ? c->graphqlClient().endpoint() : "";
}

TEST_F(GitHubClientTest, BaseURLAndEndpoint) {
  struct Case {
    std::string url, base, endpoint;
  };
  for (const auto& c : std::vector<Case>{
           {"", "https://github.com", "https://api.github.com/graphql"},
           {"  github.com ", "https://github.com", "https://api.github.com/graphql"},
           {"ghe.example.com", "https://ghe.example.com", "https://ghe.example.com/api/graphql"},
           {"http://ghe.local:8080/sub", "http://ghe.local:8080/sub", "http://ghe.local:8080/sub/api/graphql"},
           {"https://github.com/", "https://github.com/", "https://github.com/api/graphql"},
       }) {
    auto cfg = New("", "", std::nullopt, c.url);
    ASSERT_TRUE(cfg) << c.url;
    EXPECT_EQ(cfg->URL, c.base) << c.url;
    EXPECT_EQ(endpointOf(*cfg), c.endpoint) << c.url;
  }
  // The variable takes effect because the address passed to New is empty. Unlike an address passed
  // as an argument, its trailing slash is gone from the resulting base.
  env.set("KORVATINE_TEST_GITHUB_URL", "http://127.0.0.1:9/");
  auto cfg = New("", "", std::nullopt, "");
  EXPECT_EQ(cfg->URL, "http://127.0.0.1:9");
  EXPECT_EQ(endpointOf(*cfg), "http://127.0.0.1:9/api/graphql");
  // Only a loopback address may stand in for the public service.
  env.set("KORVATINE_TEST_GITHUB_URL", "https://elsewhere.example.com");
  EXPECT_EQ(endpointOf(*New("", "", std::nullopt, "")), "https://api.github.com/graphql");
}

TEST_F(GitHubClientTest, WithoutCredentialTheDebugTextNamesTheDocumentation) {
  auto cfg = New("bot", "", std::nullopt, "");
  ASSERT_TRUE(cfg);
  // The given name "bot" is dropped, since there is no token it could be paired with.
  EXPECT_EQ(cfg->Username, "");
  EXPECT_EQ(cfg->TokenSource, nullptr);
  EXPECT_NE(take().find("GitHub token is not set, API operations requiring authentication will fail.\n"
                        "\tPlease refer to the documentation for more information:\n"
                        "\t->  " +
                        githubScmDocumentationURL() + "\n"),
            std::string::npos);
}

TEST_F(GitHubClientTest, PrecedenceAndTheNoCredentialsOption) {
  // Lowest in the order: this value must lose to the token in the specification and show up only
  // once the other sources are gone.
  env.set("GITHUB_TOKEN", "fallback");
  auto cfg = New("bot", "spec-token", std::nullopt, "");
  EXPECT_EQ(cfg->Username, "bot");
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), "spec-token");
  // The specific variable beats the specification. The user name given with the specification's
  // token no longer applies then and becomes "oauth2".
  env.set("KORVATINE_GITHUB_TOKEN", "env-token");
  cfg = New("bot", "spec-token", std::nullopt, "");
  EXPECT_EQ(cfg->Username, "oauth2");
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), "env-token");
  cfg = New("", "", std::nullopt, "");
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), "env-token");
  // With the specific variable removed and no token in the specification, GITHUB_TOKEN is the one
  // left.
  env.unset("KORVATINE_GITHUB_TOKEN");
  cfg = New("", "", std::nullopt, "");
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), "fallback");

  // The option has to win over all sources at once, so a token in the environment, a token in the
  // specification and an app are supplied together. None of them may reach the configuration, and
  // the app's one-letter key must not fail the construction.
  Options anonymous;
  anonymous.noCredentials = true;
  env.set("KORVATINE_GITHUB_TOKEN", "env-token");
  cfg = New("bot", "spec-token", utils::github::app::Spec{"c", "k", "", "1", ""}, "unknown.example.com", anonymous);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->TokenSource, nullptr);
  EXPECT_EQ(cfg->Username, "");
}

TEST_F(GitHubClientTest, FailingSpecAppEndsConstruction) {
  // The second field, the private key, is empty. An app written in the specification is an
  // explicit choice, so its failure ends New instead of falling through to another credential.
  auto cfg = New("", "", utils::github::app::Spec{"c", "", "", "1", ""}, "");
  ASSERT_FALSE(cfg);
  // Only the beginning is compared, which leaves the wording of the app's own error free to
  // change.
  EXPECT_TRUE(cfg.error().message().starts_with(
      "retrieving token source from configuration: failed to get oauth2 token source from GitHub App spec: "));
}

TEST_F(GitHubClientTest, FailingEnvironmentAppIsOnlyLoggedAndTheSpecTokenUsed) {
  env.set("KORVATINE_GITHUB_APP_CLIENT_ID", "c");
  // Client id and installation id are present, so the app is attempted and fails on the key. In
  // contrast to an app from the specification, this is logged and the search for a credential goes
  // on.
  env.set("KORVATINE_GITHUB_APP_PRIVATE_KEY", "not a key");
  env.set("KORVATINE_GITHUB_APP_INSTALLATION_ID", "1");
  auto cfg = New("", "spec-token", std::nullopt, "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), "spec-token");
  EXPECT_NE(take().find("no GitHub token found in environment variables: failed to get oauth2 token source"),
            std::string::npos);
}

// Classification depends on the message text alone, so no fixture, clock or environment is needed.
TEST(GitHubRateLimitErrors, Recognised) {
  struct Case {
    std::string text;
    bool rate, secondary;
  };
  // A secondary refusal counts as a rate-limit error too, so callers that only ask the general
  // question still retry it. The "final attempt failed" text is excluded regardless of case and of
  // a prefix: it is what remains after the last retry, and recognising it would let an enclosing
  // loop start over.
  for (const auto& c : std::vector<Case>{
           {"", false, false},
           {"non-200 OK status code: 403 Forbidden: API rate limit exceeded for user ID 1.", true, false},
           {"API rate limit already exceeded for installation ID 5", true, false},
           {"You have exceeded a secondary rate limit. Please wait", true, true},
           {"API rate limit exceeded, final attempt failed", false, false},
           {"wrapped: api rate limit exceeded, FINAL attempt failed", false, false},
           {"Bad credentials", false, false},
       }) {
    // The empty row stands for the absence of an error, a default-constructed Error, and not for
    // an error with an empty message.
    Error e = c.text.empty() ? Error() : Error(c.text);
    EXPECT_EQ(IsRateLimitError(e), c.rate) << c.text;
    EXPECT_EQ(isSecondaryRateLimitError(e), c.secondary) << c.text;
  }
}

TEST_F(GitHubClientTest, ParseRateLimitHeaders) {
  auto t0 = now();
  // Each call builds its own header set, so no field leaks from one expectation into the next.
  // Relative waits are counted from t0.
  auto parse = [&](std::vector<std::pair<std::string, std::string>> fields) {
    http::Header h;
    for (auto& [k, v] : fields) h.Set(k, v);
    return parseRateLimitHeaders(h, t0);
  };
  // Blanks around the number are ignored, and the seconds are added to the reference time.
  EXPECT_EQ(parse({{"Retry-After", " 120 "}}).retryAfter, t0 + seconds(120));
  // A wait in seconds is capped at one hour: 99999 becomes 3600.
  EXPECT_EQ(parse({{"Retry-After", "99999"}}).retryAfter, t0 + seconds(3600));
  // A negative wait is treated like an absent one, and the zero time point is the value for "no
  // such header".
  EXPECT_EQ(parse({{"Retry-After", "-5"}}).retryAfter, system_clock::time_point{});
  // The three date spellings that HTTP permits must all give the same instant. It lies far in the
  // past and is still returned unchanged, because the parser does not compare dates with the
  // current time.
  EXPECT_EQ(parse({{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}).retryAfter,
            system_clock::time_point(seconds(784111777)));
  EXPECT_EQ(parse({{"Retry-After", "Sunday, 06-Nov-94 08:49:37 GMT"}}).retryAfter,
            system_clock::time_point(seconds(784111777)));
  EXPECT_EQ(parse({{"Retry-After", "Sun Nov  6 08:49:37 1994"}}).retryAfter,
            system_clock::time_point(seconds(784111777)));
  auto both = parse({{"X-RateLimit-Remaining", "7"}, {"X-RateLimit-Reset", "1700000600"}});
  EXPECT_TRUE(both.ok);
  EXPECT_EQ(both.remaining, 7);
  EXPECT_EQ(both.resetAt, system_clock::time_point(seconds(1700000600)));
  // A reset beyond the clock's range (found by fuzzing) is held as its end.
  auto far = parse({{"X-RateLimit-Remaining", "+7"}, {"X-RateLimit-Reset", "19999999999"}});
  // The leading plus sign in "+7" is accepted as part of the number.
  EXPECT_TRUE(far.ok);
  // With signed 64-bit nanoseconds the clock ends near second 9223372036, so 19999999999 cannot be
  // represented. A result above 9000000000 shows that the value was clamped and did not wrap
  // around to a negative time.
  EXPECT_GT(far.resetAt, system_clock::time_point(seconds(9000000000)));
  // Both headers are needed. With only one of them ok stays false and the count is left at 0, so a
  // reader has to check ok before taking a 0 to mean that the credit is used up.
  auto half = parse({{"X-RateLimit-Remaining", "7"}});
  EXPECT_FALSE(half.ok);
  EXPECT_EQ(half.remaining, 0);
}

TEST_F(GitHubClientTest, HoldsAfterRefusals) {
  const Error primary("API rate limit exceeded for user ID 1.");
  const Error secondary("You have exceeded a secondary rate limit.");
  auto t = now();
  // A new recorder for every call keeps an earlier hold from influencing the next expectation. The
  // last two arguments of observe are the start and the end of the request, here the same instant.
  auto holdAfter = [&](const Error& err, rateLimitHeaders h) {
    rateLimitRecorder r(clock);
    r.observe(err, h, t, t);
    return r.holdUntil();
  };
  rateLimitHeaders retry120;
  retry120.retryAfter = t + seconds(120);
  EXPECT_EQ(holdAfter(primary, retry120), t + seconds(120));
  // A Retry-After on an answer that was not refused sets no hold.
  EXPECT_EQ(holdAfter(Error(), retry120), system_clock::time_point{});
  EXPECT_EQ(holdAfter(Error("Bad credentials"), retry120), system_clock::time_point{});

  rateLimitHeaders drained;
  drained.ok = true;
  drained.remaining = 0;
  drained.resetAt = t + minutes(10);
  // Without a Retry-After the hold lasts until the reported reset, here ten minutes ahead. A reset
  // two hours ahead is cut to one hour by the next expectation.
  EXPECT_EQ(holdAfter(primary, drained), t + minutes(10));
  drained.resetAt = t + hours(2);
  EXPECT_EQ(holdAfter(primary, drained), t + hours(1));
  // Without header information a primary refusal sets no hold.
  EXPECT_EQ(holdAfter(primary, rateLimitHeaders{}), system_clock::time_point{});

  // A success that started after the last refusal resets the secondary count;
  // one that started before does not.
  rateLimitRecorder r(clock);
  // Two refusals bring the secondary count to two. The success starts one second after them and
  // clears it, so the refusal five hours later counts as the first again and holds for 60 seconds.
  r.observe(secondary, {}, t, t);
  r.observe(secondary, {}, t, t);
  r.observe(Error(), {}, t + seconds(1), t + seconds(2));
  r.observe(secondary, {}, t + hours(5), t + hours(5));
  EXPECT_EQ(r.holdUntil(), t + hours(5) + seconds(60));
  rateLimitRecorder r2(clock);
  // Here the success began ten seconds before the refusal and merely ended after it, so it says
  // nothing about the time since. The count stays at one, and the next refusal doubles the hold to
  // 120 seconds.
  r2.observe(secondary, {}, t + seconds(10), t + seconds(10));
  r2.observe(Error(), {}, t, t + seconds(11));
  r2.observe(secondary, {}, t + hours(5), t + hours(5));
  EXPECT_EQ(r2.holdUntil(), t + hours(5) + seconds(120));
}

TEST_F(GitHubClientTest, SecondaryHoldsDouble) {
  const Error secondary("You have exceeded a secondary rate limit.");
  rateLimitRecorder r(clock);
  auto end = now();
  // The hold starts at 60 seconds and doubles up to 1920, where it stays. No success is observed
  // in between, so the two-hour gaps alone do not reset the count.
  for (int want : {60, 120, 240, 480, 960, 1920, 1920}) {
    end += hours(2);  // each refusal after the previous hold ended
    r.observe(secondary, {}, end, end);
    auto expected = want >= 3600 ? end + hours(1) : end + seconds(want);
    EXPECT_EQ(r.holdUntil(), expected) << want;
  }
}

TEST_F(GitHubClientTest, WaitLogsAndSleepsUntilTheHoldAndEndsWithTheContext) {
  rateLimitRecorder r(clock);
  rateLimitHeaders h;
  h.retryAfter = now() + seconds(90);
  r.observe(Error("API rate limit exceeded"), h, now(), now());
  ASSERT_TRUE(r.wait(http::Context()));
  // Exactly one sleep with the full remaining time: the wait is not cut into polling steps.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>{seconds(90)});
  // The clock starts at 22:13:20 UTC, and 90 seconds later it is 22:14:50.
  EXPECT_NE(take().find("GitHub API rate limit reached, on hold for 1m30s until 2023-11-14 22:14:50 UTC. The "
                        "process will resume automatically.\n"),
            std::string::npos);

  // A new hold is needed, otherwise the second wait would have nothing to wait for and could not
  // show the cancellation.
  h.retryAfter = now() + seconds(30);
  r.observe(Error("API rate limit exceeded"), h, now(), now());
  auto [ctx, cancel] = http::Context().WithCancel();
  // Cancelling before the wait begins keeps the outcome independent of thread timing.
  cancel();
  auto st = r.wait(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(http::ErrCanceled));
}

// --- against the fake GitHub

struct viewerQuery {
  // Field names without an explicit GraphQL spelling are mapped to it by the library: Login is
  // read from "login" in the answer.
  struct Viewer {
    std::string Login;
    static const record::Fields<Viewer>& fields() {
      static const record::Fields<Viewer> f{record::field("Login", &Viewer::Login)};
      return f;
    }
  };
  Viewer Viewer;
  // Requested along with the viewer so that the operation can report the current credit to the
  // retry loop.
  github::RateLimit RateLimit;
  static const record::Fields<viewerQuery>& fields() {
    static const record::Fields<viewerQuery> f{record::field("Viewer", &viewerQuery::Viewer),
                                               record::field("RateLimit", &viewerQuery::RateLimit)};
    return f;
  }
};

// Adds a running fake GitHub to the base fixture, with one known token and an answer to the viewer
// query.
class GitHubClientFakeTest : public GitHubClientTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so it must be called for the base set-up to happen.
    GitHubClientTest::SetUp();
    gh.AddToken("spec-token", "octocat");
    // The answer is the login bound to the token of the request. A test can therefore tell from
    // the result which credential was really sent.
    gh.HandleQuery("viewer", [](const fake::GraphQLField&, const fake::GraphQLRequest& r) -> Result<Value> {
      return Value::object({{"login", r.login}});
    });
  }
  // Tests in which a client may have to wait need this option, because it makes the client's holds
  // run on the fixture's clock.
  Options withClock() {
    Options o;
    o.clock = &clock;
    return o;
  }
  // The viewer query as a rate-limited operation.
  Status viewer(Client& c, std::string& login) {
    // The retry loop queries the credit before it runs the operation, so one undisturbed call
    // makes two GraphQL requests. The query object is created anew for each attempt, and the
    // credit is handed back even when the query failed.
    return RetryRateLimited(
        http::Context(), c,
        [&](github::RateLimit& rl) -> Status {
          viewerQuery q;
          auto st = c.Query(http::Context(), graphql::Target::of(q), {});
          rl = q.RateLimit;
          login = q.Viewer.Login;
          return st;
        },
        "unable to query GitHub API rate limit: %w", clock);
  }
  fake::FakeGitHub gh;
};

TEST_F(GitHubClientFakeTest, AppInstallationTokenThenBearerGraphQL) {
  // The key pair is generated at run time. The fake gets the public half to check signatures, and
  // the client gets the private half through the environment.
  auto key = fake::GenerateAppKey();
  gh.AddApp(fake::App{"Iv1.fakeapp", key.publicPEM, 4242});
  env.set("KORVATINE_GITHUB_APP_CLIENT_ID", "Iv1.fakeapp");
  env.set("KORVATINE_GITHUB_APP_PRIVATE_KEY", key.privatePEM);
  env.set("KORVATINE_GITHUB_APP_INSTALLATION_ID", "4242");
  env.set("KORVATINE_GITHUB_APP_EXPIRATION_TIME", "3600");
  auto cfg = New("", "", std::nullopt, gh.URL(), withClock());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Username, "x-access-token");
  std::string login;
  ASSERT_TRUE(viewer(*cfg->Client, login));
  EXPECT_EQ(login, "app-installation-4242");

  auto exchanges = gh.TokenExchanges();
  // One exchange must serve both GraphQL requests. A second one would mean that the installation
  // token is not cached.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_TRUE(exchanges[0].verified);
  EXPECT_EQ(exchanges[0].claims["iss"], "Iv1.fakeapp");
  // The signed claim spans 600 seconds although the variable above asks for 3600.
  EXPECT_EQ(exchanges[0].claims["exp"].get<std::int64_t>() - exchanges[0].claims["iat"].get<std::int64_t>(), 600);
  auto exchange = gh.Requests("/api/v3/app/installations/4242/access_tokens");
  ASSERT_EQ(exchange.size(), 1u);
  // The exchange is authorised by the signed claim itself, while the GraphQL requests below carry
  // the token it returned.
  EXPECT_EQ(exchange[0].authorization, "Bearer " + exchanges[0].jwt);
  auto graphql = gh.Requests("/api/graphql");
  ASSERT_EQ(graphql.size(), 2u);  // the credit, then the operation; the token is reused
  for (const auto& r : graphql) EXPECT_EQ(r.authorization, "Bearer " + exchanges[0].token);
  EXPECT_EQ(utils::github::token::GetAccessToken(cfg->TokenSource).value(), exchanges[0].token);
  EXPECT_TRUE(gh.Problems().empty());
}

TEST_F(GitHubClientTest, TheTokenStaysWithTheEndpointsHostOnARedirect) {
  // After a 302 many clients repeat a POST as a GET, whereas a 307 keeps method and body. The
  // token has to stay behind in both cases.
  for (int status : {302, 307}) {
    // The handlers run on server threads, so the recorded headers are shared under this mutex. It
    // and the strings are declared before the servers and therefore outlive them.
    std::mutex mu;
    // The start value "none" tells two outcomes apart: an empty string at the end proves that the
    // redirected request arrived without the header, while "none" would mean that it never
    // arrived.
    std::string elsewhereAuth = "none", endpointAuth;
    http::testing::TestServer elsewhere, endpoint;
    elsewhere.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      elsewhereAuth = req.get_header_value("Authorization");
      res.set_content(R"({"data":{"viewer":{"login":"x"}}})", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    elsewhere.Start();
    endpoint.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      endpointAuth = req.get_header_value("Authorization");
      res.status = status;
      // "localhost" is another host than "127.0.0.1", on another port too.
      res.set_header("Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/graphql");
      return httplib::Server::HandlerResponse::Handled;
    });
    endpoint.Start();
    Options o;
    o.clock = &clock;
    auto cfg = New("", "spec-token", std::nullopt, endpoint.URL(""), o);
    ASSERT_TRUE(cfg) << cfg.error().message();
    viewerQuery q;
    (void)cfg->Client->Query(http::Context(), graphql::Target::of(q), {});
    // Declared last, the lock is released first, before the destructors of the servers run.
    std::lock_guard lock(mu);
    EXPECT_EQ(endpointAuth, "Bearer spec-token") << status;
    EXPECT_EQ(elsewhereAuth, "") << status;
  }
}

TEST_F(GitHubClientFakeTest, RateLimitRefusalIsWaitedOutAndRetried) {
  fake::Refusal r;
  r.headers = {{"Retry-After", "2"}};
  // One refusal is queued, and it hits the credit query that precedes the operation. The loop then
  // warns, waits two seconds and starts again with the credit query.
  gh.Refuse(r);
  auto cfg = New("", "spec-token", std::nullopt, gh.URL(), withClock());
  ASSERT_TRUE(cfg);
  std::string login;
  auto st = viewer(*cfg->Client, login);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(login, "octocat");
  std::string logged = take();
  EXPECT_NE(logged.find("GitHub API rate limit exceeded. Retrying... (1/3)"), std::string::npos) << logged;
  EXPECT_NE(logged.find("GitHub API rate limit reached, on hold for 2s until"), std::string::npos) << logged;
  // The client and the retry loop both know about the hold. A single sleep shows that it is not
  // served twice.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>{seconds(2)});
  for (const auto& req : gh.Requests("/api/graphql")) EXPECT_EQ(req.authorization, "Bearer spec-token");
}

TEST_F(GitHubClientFakeTest, FourRefusalsEndTheOperation) {
  // Four refusals are the first attempt plus the three retries. Each one meets a credit query, so
  // the operation itself does not run.
  for (int i = 0; i < 4; ++i) {
    fake::Refusal r;
    r.headers = {{"Retry-After", "2"}};
    gh.Refuse(r);
  }
  auto cfg = New("", "spec-token", std::nullopt, gh.URL(), withClock());
  std::string login;
  auto st = viewer(*cfg->Client, login);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "API rate limit exceeded, final attempt failed");
  EXPECT_EQ(gh.Requests("/api/graphql").size(), 4u);
  std::string logged = take();
  EXPECT_NE(logged.find("Retrying... (3/3)"), std::string::npos);
  // The last refusal must not announce a retry that will not take place.
  EXPECT_EQ(logged.find("Retrying... (4/3)"), std::string::npos);
}

TEST_F(GitHubClientFakeTest, RefusalsInsideTheOperationAndAsGraphQLErrors) {
  // The credit query passes; the operation itself is refused once with a
  // GraphQL error of type RATE_LIMITED and then retried.
  gh.SetHeader("X-RateLimit-Remaining", "4000");
  // The reset header holds seconds since the epoch, here one hour ahead of the fake clock.
  gh.SetHeader("X-RateLimit-Reset", std::to_string(std::chrono::duration_cast<seconds>(
                                                       (now() + hours(1)).time_since_epoch())
                                                       .count()));
  auto cfg = New("", "spec-token", std::nullopt, gh.URL(), withClock());
  int calls = 0;
  auto st = RetryRateLimited(
      http::Context(), *cfg->Client,
      [&](github::RateLimit& rl) -> Status {
        // The refusal is queued from inside the operation, after the credit query has passed.
        // Queued earlier, it would be used up by the credit query instead.
        if (calls++ == 0) {
          fake::Refusal r;
          r.status = 200;
          gh.Refuse(r);
        }
        viewerQuery q;
        auto s = cfg->Client->Query(http::Context(), graphql::Target::of(q), {});
        rl = q.RateLimit;
        return s;
      },
      "unable to query GitHub API rate limit: %w", clock);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(calls, 2);
  // The last known credit is offered through a second interface of the client, so it is reached by
  // a cast.
  auto* reporter = dynamic_cast<RateLimitReporter*>(cfg->Client.get());
  ASSERT_NE(reporter, nullptr);
  EXPECT_TRUE(reporter->LastRateLimit().ok);
  EXPECT_EQ(reporter->LastRateLimit().remaining, 4000);
}

TEST_F(GitHubClientFakeTest, OtherErrorsAreNotRetried) {
  auto cfg = New("", "wrong-token", std::nullopt, gh.URL(), withClock());
  std::string login;
  auto st = viewer(*cfg->Client, login);
  ASSERT_FALSE(st);
  // The outer text comes from the template passed to the retry loop, the rest from the client,
  // which shows that the error stayed wrapped in order.
  EXPECT_EQ(st.error().message(),
            "unable to query GitHub API rate limit: querying GitHub API: non-200 OK status code: 401 Unauthorized: Bad "
            "credentials");
  // One request means that the failed credit query ended the operation at once, without a retry.
  EXPECT_EQ(gh.Requests("/api/graphql").size(), 1u);
}

TEST_F(GitHubClientFakeTest, ACancelledContextEndsTheHoldWithoutACall) {
  fake::Refusal r;
  r.message = "You have exceeded a secondary rate limit.";
  gh.Refuse(r);
  auto cfg = New("", "spec-token", std::nullopt, gh.URL(), withClock());
  viewerQuery q;
  // This calls the client directly, without the retry loop, so the refusal is returned and only
  // the hold is left behind.
  auto st = cfg->Client->Query(http::Context(), graphql::Target::of(q), {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(isSecondaryRateLimitError(st.error()));
  auto [ctx, cancel] = http::Context().WithCancel();
  cancel();
  // The hold is checked before the request goes out, so the cancelled context surfaces here and
  // nothing reaches the server.
  st = cfg->Client->Query(ctx, graphql::Target::of(q), {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(http::ErrCanceled));
  // The refusal carried no Retry-After header, which makes this the first secondary hold of 60
  // seconds.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>{seconds(60)});
  EXPECT_EQ(gh.Requests("/api/graphql").size(), 1u);
}

TEST_F(GitHubClientFakeTest, PublicEndpointsFollowTheTestVariable) {
  // The fake's address takes effect because New is given an empty one below. The token comes from
  // the environment as well, so no setting is passed directly.
  env.set("KORVATINE_TEST_GITHUB_URL", gh.URL());
  env.set("KORVATINE_GITHUB_TOKEN", "spec-token");
  auto cfg = New("", "", std::nullopt, "", withClock());
  ASSERT_TRUE(cfg);
  std::string login;
  ASSERT_TRUE(viewer(*cfg->Client, login));
  EXPECT_EQ(login, "octocat");
}

}  // namespace
}  // namespace korvatine::plugins::scms::github::client
