#include "pkg/plugins/resources/korvatinehttp/korvatinehttp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lib/http/clock.hpp"
#include "lib/http/testing.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::korvatinehttp {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct Recorded {
  std::string path, method, body;
  httplib::Headers headers;
};

class HttpResource : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    core::httpclient::SetClockForTesting(&clock);
    auto& s = server.server();
    auto record = [this](const httplib::Request& req) {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(Recorded{req.path, req.method, req.body, req.headers});
    };
    s.Get("/version", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("1.2.3\n", "text/plain");
      res.set_header("X-Release", "stable");
    });
    s.Get("/redirect", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "/version");
    });
    s.Get("/loop", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    s.Get("/cross", [=, this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", other.URL("/seen"));
    });
    s.Get("/missing", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 404;
    });
    s.Get("/unavailable", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 503;
    });
    auto echo = [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("ok", "text/plain");
    };
    s.Post("/echo", echo);
    s.Delete("/echo", echo);
    s.Get("/echo", echo);
    other.server().Get("/seen", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("elsewhere", "text/plain");
    });
    server.Start();
    other.Start();
  }
  void TearDown() override {
    server.Stop();
    other.Stop();
    core::httpclient::SetClockForTesting(nullptr);
    CapturedLogTest::TearDown();
  }

  std::unique_ptr<Http> make(Value spec) { return resources::testing::New<Http>(spec); }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.path);
    return out;
  }

  http::FakeClock clock;
  http::testing::TestServer server, other;
  std::mutex mu;
  std::vector<Recorded> requests;
  Resolver resolver;
};

TEST_F(HttpResource, SourceGivesTheBodyOrAHeader) {
  core::result::Source r;
  ASSERT_TRUE(make({{"url", server.URL("/version")}})->Source({}, resolver, r));
  EXPECT_EQ(r.Result, "✔");
  EXPECT_EQ(r.Information, "1.2.3\n");
  EXPECT_EQ(r.Description, "[http] response received from \"" + server.URL("/version") + "\".");

  // The redirect itself answers: its target is never asked for.
  for (const char* name : {"Location", "location"}) {
    requests.clear();
    core::result::Source h;
    ASSERT_TRUE(make({{"url", server.URL("/redirect")}, {"returnresponseheader", name}})->Source({}, resolver, h));
    EXPECT_EQ(h.Information, "/version");
    EXPECT_EQ(paths(), std::vector<std::string>{"/redirect"});
  }
  core::result::Source followed;
  ASSERT_TRUE(make({{"url", server.URL("/redirect")}})->Source({}, resolver, followed));
  EXPECT_EQ(followed.Information, "1.2.3\n");
  core::result::Source absent;
  ASSERT_TRUE(make({{"url", server.URL("/version")}, {"returnresponseheader", "X-None"}})->Source({}, resolver, absent));
  EXPECT_EQ(absent.Information, "");
  EXPECT_EQ(absent.Result, "✔");
}

TEST_F(HttpResource, SourceFailures) {
  core::result::Source r;
  auto st = make({{"url", server.URL("/missing")}})->Source({}, resolver, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "[http] status code 404 received while 1XX, 2XX or 3XX is expected.");
  ASSERT_NE(st.error().as<ErrHttpError>(), nullptr);
  EXPECT_EQ(st.error().as<ErrHttpError>()->resStatusCode, 404);
  EXPECT_EQ(r.Result, "✗");

  requests.clear();
  st = make({{"url", server.URL("/loop")}})->Source({}, resolver, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "stopped after 10 redirects")) << st.error().message();
  EXPECT_EQ(paths().size(), 10u);
}

TEST_F(HttpResource, ServerStallingMidBodyTimesOut) {
  http::testing::StallingServer stalled(http::testing::kStalledMidBody);
  http::testing::ShortStallTimeout shortened;
  core::result::Source r;
  auto st = make({{"url", stalled.URL("/version")}})->Source({}, resolver, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), stalled.URL("/version") + "\": no data sent or received for 300ms: timed out"))
      << st.error().message();
}

TEST_F(HttpResource, Conditions) {
  struct Case {
    Value spec;
    bool ok;
    bool pass;
    std::string message;
  } cases[] = {
      {{{"url", server.URL("/version")}}, true, true, "[http] condition with URL: \"" + server.URL("/version") + "\" passed"},
      {{{"url", server.URL("/redirect")}, {"request", {{"nofollowredirects", true}}}}, true, true, ""},
      {{{"url", server.URL("/missing")}}, true, false,
       "[http] condition with URL: \"" + server.URL("/missing") +
           "\" did NOT pass with the following errors: Received status code 404 which is >= 400, e.g. client or server "
           "HTTP error"},
      {{{"url", server.URL("/missing")}, {"responseasserts", {{"statuscode", 404}}}}, true, true, ""},
      {{{"url", server.URL("/redirect")}, {"responseasserts", {{"statuscode", 302}}}}, true, true, ""},
      {{{"url", server.URL("/version")}, {"responseasserts", {{"statuscode", 404}}}}, true, false, ""},
      {{{"url", server.URL("/version")},
        {"responseasserts", {{"statuscode", 201}, {"headers", {{"X-Release", "beta"}, {"content-type", "x"}}}}}},
       true, false,
       "[http] condition with URL: \"" + server.URL("/version") +
           "\" did NOT pass with the following errors: Received status code 200 while expecting 201.\n"
           "Found value \"stable\" for header \"X-Release\" while expecting \"beta\"\n"
           "Found value \"text/plain\" for header \"content-type\" while expecting \"x\""},
      {{{"url", server.URL("/version")}, {"responseasserts", {{"headers", {{"x-release", "stable"}}}}}}, true, true, ""},
      {{{"url", server.URL("/unavailable")}}, false, false, ""},
  };
  for (const auto& c : cases) {
    bool pass = !c.pass;
    std::string msg;
    auto st = make(c.spec)->Condition({}, "", nullptr, resolver, pass, msg);
    ASSERT_EQ(st.has_value(), c.ok) << c.spec.dump();
    if (!c.ok) {
      EXPECT_EQ(st.error().message(), "[http] status code 503 received while 1XX, 2XX or 3XX is expected.");
      continue;
    }
    EXPECT_EQ(pass, c.pass) << c.spec.dump() << msg;
    if (!c.message.empty()) { EXPECT_EQ(msg, c.message); }
  }
}

TEST_F(HttpResource, RequestsAreSentAsConfigured) {
  core::result::Source r;
  ASSERT_TRUE(make({{"url", server.URL("/echo")},
                    {"request", {{"verb", "POST"}, {"body", "{}"}, {"headers", {{"content-type", "application/json"}, {"x-a", "1"}}}}}})
                  ->Source({}, resolver, r));
  ASSERT_TRUE(make({{"url", server.URL("/echo")}, {"request", {{"verb", "DELETE"}, {"body", "dropped"}}}})->Source({}, resolver, r));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].headers.find("X-A")->second, "1");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].body, "");

  auto lower = make({{"url", server.URL("/echo")}, {"request", {{"verb", "post"}}}});
  EXPECT_EQ(lower->request().method, "post");
  EXPECT_EQ(lower->request().body, nullptr);
}

TEST_F(HttpResource, ConfiguredHeadersNeverReachAnotherHost) {
  core::result::Source r;
  ASSERT_TRUE(make({{"url", server.URL("/cross")},
                    {"request", {{"headers", {{"Authorization", "Bearer t0ken"}, {"X-Custom", "mine"}}}}}})
                  ->Source({}, resolver, r));
  EXPECT_EQ(r.Information, "elsewhere");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
  EXPECT_EQ(requests[0].headers.count("X-Custom"), 1u);
  EXPECT_EQ(requests[1].path, "/seen");
  EXPECT_EQ(requests[1].headers.count("Authorization"), 0u);
  EXPECT_EQ(requests[1].headers.count("X-Custom"), 0u);
}

TEST_F(HttpResource, RefusedSpecsReportAndChangelog) {
  struct Case {
    Value spec;
    const char* error;
  } cases[] = {
      {Value::object(), "spec.url is not set but required"},
      {{{"url", "http://127.0.0.1/"}, {"returnresponseheader", "Location"}, {"responseasserts", {{"statuscode", 200}}}},
       "spec.returnresponseheader cannot be used with spec.responseasserts"},
      {{{"url", "http://127.0.0.1/"}, {"request", {{"verb", "PUT"}}}}, "requires spec.body when using POST, PUT or PATCH method"},
      {{{"url", "http://127.0.0.1/"}, {"request", {{"verb", "BAD VERB"}}}}, "net/http: invalid method \"BAD VERB\""},
  };
  for (const auto& c : cases) {
    auto h = Http::New(c.spec);
    ASSERT_FALSE(h) << c.spec.dump();
    EXPECT_EQ(h.error().message(), c.error);
  }
  auto h = make({{"url", "https://user:pass@example.com/v?x=1"},
                 {"request", {{"headers", {{"Authorization", "secret"}}}}},
                 {"returnresponseheader", "Location"}});
  std::string shown = h->ReportConfig().encode(record::Encoding{record::Format::JSON, false}).dump();
  EXPECT_FALSE(contains(shown, "pass@")) << shown;
  EXPECT_FALSE(contains(shown, "secret")) << shown;
  EXPECT_TRUE(contains(shown, "https://****:****@example.com/v")) << shown;
  auto log = h->Changelog("", "");
  ASSERT_TRUE(log && log->size() == 1);
  EXPECT_EQ((*log)[0].Title, "Changelog");
  EXPECT_EQ((*log)[0].URL, "https://****:****@example.com/v");
  core::result::Target t;
  EXPECT_EQ(h->Target({}, "", nullptr, resolver, false, t).error().message(), "Target not supported for the plugin http");
}

}  // namespace
}  // namespace korvatine::plugins::resources::korvatinehttp
