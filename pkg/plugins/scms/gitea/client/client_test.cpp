/*
 * Exercises the Gitea connection settings, both client constructors and the merge retry policy.
 * The settings are checked with environment variables set for each case, and retryMerge is called
 * directly on hand-built responses. The clients talk to a local server that records each
 * Authorization field and plays back queued answers. The retry test replaces the global
 * mergeRetrySleep, so it collects the waits instead of sleeping, and sets it back to null at its
 * end.
 */
#include "pkg/plugins/scms/gitea/client/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::plugins::scms::gitea::client {
namespace {

// Sets a variable for one scope, or clears it when the value is null, so that a value from the
// surrounding environment cannot decide a case. The destructor unsets the variable and does not
// bring back an earlier value.
struct EnvVar {
  std::string name;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

// Each empty setting is filled on its own: in the last case the configured token "own" stays while
// the username comes from the environment. "oauth2" becomes the username only when a token is
// known, so the first case keeps both empty.
TEST(GiteaClientSpec, SanitizeAddsSchemeAndCredentialsFromTheEnvironment) {
  struct Case {
    Spec spec;
    const char* envUser;
    const char* envToken;
    Spec want;
  } cases[] = {
      {{"gitea.example/", "", ""}, nullptr, nullptr, {"https://gitea.example/", "", ""}},
      {{"http://gitea.example", "", ""}, nullptr, "envtok", {"http://gitea.example", "oauth2", "envtok"}},
      {{"https://g", "me", ""}, nullptr, "envtok", {"https://g", "me", "envtok"}},
      {{"https://g", "me", ""}, nullptr, nullptr, {"https://g", "me", ""}},
      {{"https://g", "", "own"}, "envuser", "envtok", {"https://g", "envuser", "own"}},
  };
  for (auto& c : cases) {
    // Both live until the end of the iteration, past the Sanitize call that reads them.
    EnvVar u("KORVATINE_GITEA_USERNAME", c.envUser), t("KORVATINE_GITEA_TOKEN", c.envToken);
    Spec s = c.spec;
    ASSERT_TRUE(s.Sanitize());
    EXPECT_EQ(s.URL, c.want.URL);
    EXPECT_EQ(s.Username, c.want.Username) << c.spec.URL;
    EXPECT_EQ(s.Token, c.want.Token);
  }
  Spec empty{"", "", ""};
  EnvVar t("KORVATINE_GITEA_TOKEN", "envtok");
  auto st = empty.Sanitize();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "wrong configuration");
  EXPECT_EQ(empty.Token, "");  // stopped before reading the environment
}

// The Authorization field of each request, and scripted answers to merges.
struct Server {
  http::testing::TestServer server;
  // The handler runs on the server's threads and takes this lock; the tests touch `auth` and
  // `answers` without it, between calls.
  std::mutex mu;
  std::vector<std::string> auth;
  std::vector<std::pair<int, std::string>> answers;  // consumed by merge calls
  Server() {
    // The handler keeps `this`, so a Server has to stay where it was constructed.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      auth.push_back(req.method + " " + req.path + " " + req.get_header_value("Authorization"));
      // Only paths ending in "/merge" use up an answer, one per request and in order; once the
      // queue is empty, a merge gets "{}" like other requests.
      if (!answers.empty() && req.path.ends_with("/merge")) {
        res.status = answers.front().first;
        res.set_content(answers.front().second, "application/json");
        answers.erase(answers.begin());
        return;
      }
      res.set_content("{}", "application/json");
    };
    server.server().Get(".*", handler);
    server.server().Post(".*", handler);
    server.Start();
  }
};

TEST(GiteaClient, BearerTokenOnlyWithAToken) {
  Server s;
  auto withToken = New(s.server.URL("/"), "me", "t0k");
  ASSERT_TRUE(withToken);
  ASSERT_TRUE(withToken->Call({}, {.Path = "api/v1/version"}));
  // The first client got its address with a trailing slash, this one without; both must request
  // "/api/v1/version" with no doubled slash. An empty token must leave the Authorization field
  // out, so the recorded entry ends in a blank.
  auto without = New(s.server.URL(""), "me", "");
  ASSERT_TRUE(without);
  ASSERT_TRUE(without->Call({}, {.Path = "api/v1/version"}));
  ASSERT_EQ(s.auth.size(), 2u);
  EXPECT_EQ(s.auth[0], "GET /api/v1/version Bearer t0k");
  EXPECT_EQ(s.auth[1], "GET /api/v1/version ");
  // The bracket of the IPv6 host is never closed, so the address does not parse.
  EXPECT_FALSE(New("http://[::1", "", "t"));
}

// The request is attached because retryMerge judges an answer by its method and path as well as by
// status and body.
http::Response answer(const std::string& method, const std::string& path, int status, const std::string& body) {
  http::Response r;
  r.statusCode = status;
  r.request = http::NewRequest(method, "https://gitea.example" + path);
  r.body = http::NewStringBody(body);
  return r;
}

// Most cases differ from a matching one in a single point: the path, the method or the message. A
// 409 text without "[pull_id: 7]" does not count as already scheduled. The key may be "Message",
// as here, or "message", as in the SDK client test.
TEST(GiteaClient, RetryMerge) {
  const std::string later = R"({"message":"Please try again later"})";
  const std::string scheduled =
      R"({"Message":"pull request is already scheduled to auto merge when checks succeed [pull_id: 7]"})";
  struct Case {
    std::string method, path;
    int status;
    std::string body;
    bool retry;
    bool alreadyScheduled;
  } cases[] = {
      {"POST", "/api/v1/repos/o/r/pulls/7/merge", 405, later, true, false},
      {"POST", "/api/v1/repos/o/r/pulls/7", 405, later, false, false},
      {"POST", "/api/v1/repos/o/r/pulls/7/merge", 405, R"({"message":"Please try again"})", false, false},
      {"POST", "/api/v1/repos/o/r/pulls/7/merge", 409, scheduled, false, true},
      {"POST", "/api/v1/repos/o/r/pulls/7/merge", 409,
       R"({"message":"pull request is already scheduled to auto merge when checks succeed"})", false, false},
      {"GET", "/api/v1/repos/o/r/pulls/7/merge", 409, scheduled, false, false},
      {"POST", "/api/v1/repos/o/r/pulls/7/merge", 405, "not json", false, false},
  };
  for (const auto& c : cases) {
    http::Response r = answer(c.method, c.path, c.status, c.body);
    auto [retry, err] = retryMerge({}, &r, Error());
    EXPECT_EQ(retry, c.retry) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(!err.empty() && err.is(ErrAutoMergeAlreadyScheduled), c.alreadyScheduled) << c.body;
    if (!c.alreadyScheduled) EXPECT_TRUE(err.empty()) << err.message();
    EXPECT_EQ(r.body->ReadAll().value(), c.body);  // the body is there to read again
  }
  // Without a response the transport error itself comes back, and nothing is repeated.
  Error transport("connection refused");
  auto [retry, err] = retryMerge({}, nullptr, transport);
  EXPECT_FALSE(retry);
  EXPECT_TRUE(err.is(transport));
  // This answer would be repeated under a live context; after the cancel the context's error must
  // come back instead.
  auto [ctx, cancel] = http::Context().WithCancel();
  cancel();
  http::Response r = answer("POST", "/pulls/7/merge", 405, later);
  EXPECT_TRUE(retryMerge(ctx, &r, Error()).second.is(http::ErrCanceled));
}

TEST(GiteaClient, SDKClientRepeatsMergesGiteaAsksToRepeat) {
  std::vector<std::chrono::nanoseconds> waits;
  // The hook holds a reference to the local `waits`, so it must not outlive this test.
  mergeRetrySleep = [&](std::chrono::nanoseconds d, const http::Context&) -> Status {
    waits.push_back(d);
    return {};
  };
  Server s;
  const std::string later = R"({"message":"Please try again later"})";
  s.answers = {{405, later}, {405, later}, {200, R"({"merged":true})"}};
  auto c = NewSDKClient(s.server.URL(""), "me", "t0k");
  ASSERT_TRUE(c);
  auto merged = c->Call({}, {.Method = "POST", .Path = "api/v1/repos/o/r/pulls/7/merge", .JSON = Value::object()});
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->Body, R"({"merged":true})");
  // Two refusals cause two waits, doubling from 1 s to 2 s, and the third attempt gets the 200.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0], std::chrono::seconds(1));
  EXPECT_EQ(waits[1], std::chrono::seconds(2));
  EXPECT_EQ(s.auth[0], "POST /api/v1/repos/o/r/pulls/7/merge token t0k");

  waits.clear();
  // Four refusals use up the first attempt and its three retries. The waits are 1, 2 and 4 s, with
  // none after the last attempt.
  s.answers = {{405, later}, {405, later}, {405, later}, {405, later}};
  auto gaveUp = c->Call({}, {.Method = "POST", .Path = "api/v1/repos/o/r/pulls/7/merge", .JSON = Value::object()});
  ASSERT_FALSE(gaveUp);
  EXPECT_NE(gaveUp.error().message().find("giving up after 4 attempt(s)"), std::string::npos)
      << gaveUp.error().message();
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                          std::chrono::seconds(4)}));

  // Only one answer is queued: a repeated call would meet the empty queue and succeed with "{}",
  // so the failure also shows that a 409 is not retried.
  s.answers = {{409, R"({"message":"pull request is already scheduled to auto merge when checks succeed [pull_id: 7]"})"}};
  auto scheduled = c->Call({}, {.Method = "POST", .Path = "api/v1/repos/o/r/pulls/7/merge", .JSON = Value::object()});
  ASSERT_FALSE(scheduled);
  EXPECT_TRUE(scheduled.error().is(ErrAutoMergeAlreadyScheduled)) << scheduled.error().message();
  mergeRetrySleep = nullptr;
}

TEST(GiteaClient, TheTokenDoesNotFollowARedirectToAnotherHost) {
  for (auto make : {New, NewSDKClient}) {
    http::testing::RedirectProbe probe;
    auto c = make(probe.URL(""), "bot", "s3cret");
    ASSERT_TRUE(c);
    (void)c->Call({}, {.Path = "api/v1/repos/o/r"});
    // The redirect must really have been followed, or an empty Leaked would prove nothing.
    EXPECT_EQ(probe.AtOrigin().size(), 1u);
    EXPECT_EQ(probe.Landed(), 1);
    EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
  }
}

}  // namespace
}  // namespace korvatine::plugins::scms::gitea::client
