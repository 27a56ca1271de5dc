/*
 * Checks header fields, HTTP dates, contexts, the fake clock and the redirecting client. The
 * client tests fill a table of answers in a fake transport, run a Client over it and then read
 * back which requests arrived and with what fields and bodies. One fake may serve several calls
 * within a test, so indices into its records keep counting from call to call; adding a request to
 * an early call shifts the later ones.
 */
#include "lib/http/http.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/http/clock.hpp"

namespace korvatine::http {
namespace {

TEST(HttpHeader, CaseInsensitiveCanonical) {
  Header h;
  h.Add("content-type", "text/plain");
  h.Add("X-MULTI", "1");
  h.Add("x-multi", "2");
  h.Set("private-token", "t");
  EXPECT_EQ(h.Get("Content-Type"), "text/plain");
  EXPECT_EQ(h.Values("x-Multi"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Fields()[0].first, "Content-Type");
  EXPECT_EQ(h.Fields()[1].first, "X-Multi");
  // The two X-Multi fields hold places 1 and 2, so Set on a name not present yet appends at 3.
  EXPECT_EQ(h.Fields()[3].first, "Private-Token");
  h.Set("X-Multi", "3");
  EXPECT_EQ(h.Values("X-Multi"), (std::vector<std::string>{"3"}));
  h.Del("CONTENT-TYPE");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

TEST(HttpHeader, CredentialFields) {
  for (const char* name : {"Authorization", "proxy-authorization", "Cookie", "PRIVATE-TOKEN", "X-Api-Key",
                           "X-Auth-Token", "Job-Token", "X-JFrog-Art-Api-Key", "X-Session-Id"})
    EXPECT_TRUE(IsCredentialHeader(name)) << name;
  // X-GitHub-Api-Version shares "Api" with X-Api-Key above, so "api" alone must not mark a field
  // as a credential.
  for (const char* name : {"Accept", "User-Agent", "Content-Type", "X-GitHub-Api-Version", "If-None-Match"})
    EXPECT_FALSE(IsCredentialHeader(name)) << name;
}

TEST(HttpDate, ThreeForms) {
  // 784111777 seconds after the epoch is 6 November 1994, 08:49:37 UTC.
  const auto want = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), want);
  // Beyond the clock's range: unreadable, never an overflow.
  EXPECT_EQ(ParseHTTPDate("Fri, 31 Dec 9999 23:59:59 GMT"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), want);
  EXPECT_EQ(ParseHTTPDate("Sun Nov  6 08:49:37 1994"), want);
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT"), std::chrono::system_clock::time_point());
  // The two-digit year 30 reads as 2030, and this form takes UTC as well as GMT. 1 January 2030 is
  // a Tuesday, so the weekday need not fit the date.
  EXPECT_EQ(ParseHTTPDate("Friday, 01-Jan-30 00:00:00 UTC"),
            std::chrono::system_clock::time_point(std::chrono::seconds(1893456000)));
  // A day that February lacks and hour 24 must be refused, not rolled over into the next month or
  // day.
  for (const char* bad : {"", "120", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Xyz, 06 Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(ParseHTTPDate(bad)) << bad;
}

TEST(HttpContext, CancelAndValues) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  auto withValue = bg.WithValue("k", std::any(42));
  auto [child, cancel] = withValue.WithCancel();
  auto grandchild = child.WithValue("k", std::any(7));
  ASSERT_NE(grandchild.Value("k"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*grandchild.Value("k")), 7);
  EXPECT_EQ(std::any_cast<int>(*child.Value("k")), 42);
  EXPECT_EQ(bg.Value("k"), nullptr);
  cancel();
  // Cancelling runs down the chain and not up: grandchild derives from child and ends with it,
  // while the parent withValue goes on.
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().is(ErrCanceled));
  EXPECT_FALSE(withValue.Done());
}

TEST(HttpContext, TimeoutEndsTheChildOnly) {
  Context bg;
  // A timeout of zero has already run out, so the test need not wait.
  Context past = bg.WithTimeout(std::chrono::nanoseconds(0));
  EXPECT_TRUE(past.Err().is(ErrDeadlineExceeded));
  EXPECT_EQ(past.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(past.WithValue("k", std::any(1)).Done());
  EXPECT_FALSE(bg.Done());
  Context later = bg.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(later.Done());
  auto [child, cancel] = later.WithCancel();
  cancel();
  EXPECT_TRUE(child.Err().is(ErrCanceled));
}

TEST(HttpClock, FakeClockRecordsAndCancels) {
  FakeClock clock;
  auto start = clock.Now();
  auto [ctx, cancel] = Context().WithCancel();
  ASSERT_TRUE(clock.Sleep(std::chrono::seconds(2), ctx));
  // A sleep of zero succeeds but leaves no entry in the list compared below.
  EXPECT_TRUE(clock.Sleep(std::chrono::seconds(0), ctx));
  // Cancelling from the hook means the context is still live when the 3 s sleep is called.
  clock.OnSleep([&](std::chrono::nanoseconds) { cancel(); });
  auto st = clock.Sleep(std::chrono::seconds(3), ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrCanceled));
  // The cancelled sleep is still recorded and still moves the clock by its full length: 2 s + 3 s
  // = 5 s.
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2), std::chrono::seconds(3)}));
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(5));
}

// A transport that answers from a table of address -> response and records
// what it was sent.
class FakeTransport : public Transport {
 public:
  struct Answer {
    int code = 200;
    std::map<std::string, std::string> header;
    std::string body;
  };
  // Keyed by the exact address text, so another spelling of the same server (host case, explicit
  // port) needs its own entry.
  std::map<std::string, Answer> answers;
  std::vector<Request> sent;
  std::vector<std::string> bodies;

  Result<Response> RoundTrip(const Request& req) override {
    // Recorded before the lookup, so a request that ends in an error counts too.
    sent.push_back(req);
    bodies.push_back(req.body ? req.body->ReadAll().value_or("") : "<none>");
    auto it = answers.find(req.url);
    if (it == answers.end()) return fail("no answer for " + req.url);
    Response r;
    r.statusCode = it->second.code;
    r.status = std::to_string(r.statusCode) + " " + StatusText(r.statusCode);
    for (const auto& [k, v] : it->second.header) r.header.Set(k, v);
    r.body = NewStringBody(it->second.body);
    r.request = req;
    return r;
  }
};

TEST(HttpClient, RedirectMethodsAndBodies) {
  auto t = std::make_shared<FakeTransport>();
  t->answers["http://a/post302"] = {302, {{"Location", "/landing"}}, ""};
  t->answers["http://a/put307"] = {307, {{"Location", "http://a/landing"}}, ""};
  t->answers["http://a/head301"] = {301, {{"Location", "landing"}}, ""};
  t->answers["http://a/landing"] = {200, {}, "done"};
  Client c(t);

  auto req = NewRequest("POST", "http://a/post302", "payload");
  req.header.Set("Content-Type", "application/json");
  auto r = c.Do(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r->ReadBody(), "done");
  EXPECT_EQ(r->request.url, "http://a/landing");
  // Each followed chain sends two requests: POST starts at index 0, PUT at 2, HEAD at 4.
  EXPECT_EQ(t->sent[1].Method(), "GET");
  EXPECT_EQ(t->bodies[1], "<none>");
  EXPECT_FALSE(t->sent[1].header.Has("Content-Type"));

  ASSERT_TRUE(c.Do(NewRequest("PUT", "http://a/put307", "again")));
  EXPECT_EQ(t->sent[3].Method(), "PUT");
  EXPECT_EQ(t->bodies[3], "again");

  ASSERT_TRUE(c.Do(NewRequest("HEAD", "http://a/head301")));
  EXPECT_EQ(t->sent[5].Method(), "HEAD");

  // A 307 whose body cannot be produced again is handed back as it is.
  Request once = NewRequest("POST", "http://a/put307");
  // Setting body directly leaves getBody empty, unlike NewRequest with a body argument.
  once.body = NewStringBody("x");
  auto kept = c.Do(once);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->statusCode, 307);
}

TEST(HttpClient, CredentialsStayOnTheirHost) {
  auto t = std::make_shared<FakeTransport>();
  // The first hop changes the host's case and spells out port 443, which is still the same origin.
  t->answers["https://a.example/1"] = {302, {{"Location", "https://A.example:443/2"}}, ""};
  t->answers["https://A.example:443/2"] = {302, {{"Location", "https://b.example/3"}}, ""};
  t->answers["https://b.example/3"] = {302, {{"Location", "https://a.example/4"}}, ""};
  t->answers["https://a.example/4"] = {200, {}, ""};
  t->answers["https://a.example/down"] = {302, {{"Location", "http://a.example/x"}}, ""};
  t->answers["http://a.example/x"] = {200, {}, ""};
  t->answers["https://a.example/port"] = {302, {{"Location", "https://a.example:8443/x"}}, ""};
  t->answers["https://a.example:8443/x"] = {200, {}, ""};
  Client c(t);
  auto req = NewRequest("GET", "https://a.example/1");
  req.header.Set("Authorization", "Bearer secret");
  req.header.Set("PRIVATE-TOKEN", "glpat");
  req.header.Set("Cookie", "s=1");
  req.header.Set("Accept", "application/json");
  ASSERT_TRUE(c.Do(req));
  ASSERT_EQ(t->sent.size(), 4u);
  EXPECT_EQ(t->sent[1].header.Get("Authorization"), "Bearer secret") << "same host, same port";
  EXPECT_EQ(t->sent[1].header.Get("Private-Token"), "glpat");
  // Request 3 is back on a.example yet stays bare: credentials dropped on the way to b.example do
  // not return.
  for (size_t i : {2u, 3u}) {
    EXPECT_FALSE(t->sent[i].header.Has("Authorization")) << i;
    EXPECT_FALSE(t->sent[i].header.Has("Private-Token")) << i;
    EXPECT_FALSE(t->sent[i].header.Has("Cookie")) << i;
    EXPECT_EQ(t->sent[i].header.Get("Accept"), "application/json") << i;
  }
  // The host stays the same here; the scheme changes in one case and the port in the other.
  for (const char* start : {"https://a.example/down", "https://a.example/port"}) {
    auto r = NewRequest("GET", start);
    r.header.Set("Authorization", "Bearer secret");
    ASSERT_TRUE(c.Do(r));
    EXPECT_FALSE(t->sent.back().header.Has("Authorization")) << start;
  }
}

TEST(HttpClient, RedirectLimitAndPolicy) {
  auto t = std::make_shared<FakeTransport>();
  for (int i = 0; i < 12; ++i)
    t->answers["http://u:p@h/r" + std::to_string(i)] = {302, {{"Location", "/r" + std::to_string(i + 1)}}, ""};
  for (int i = 0; i < 12; ++i)
    t->answers["http://h/r" + std::to_string(i)] = {302, {{"Location", "/r" + std::to_string(i + 1)}}, ""};
  // r0 to r8 redirect, nine in all, and r9 answers, which makes ten requests.
  t->answers["http://h/r9"] = {200, {}, "end"};
  Client c(t);
  auto ok = c.Get("http://h/r0");
  ASSERT_TRUE(ok) << "nine redirects are followed";
  EXPECT_EQ(t->sent.size(), 10u);
  // Now r9 gives the tenth redirect. r10 has an entry, so the error comes from the limit; it names
  // r10, which is not sent, and the count stays ten.
  t->answers["http://h/r9"] = {302, {{"Location", "/r10"}}, ""};
  t->sent.clear();
  auto tooMany = c.Get("http://h/r0");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message(), "Get \"http://h/r10\": stopped after 10 redirects");
  EXPECT_EQ(t->sent.size(), 10u);

  Client manual(t, [](const Request&, const std::vector<Request>&) -> Status { return fail(ErrUseLastResponse); });
  auto first = manual.Get("http://h/r0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->statusCode, 302);

  auto failed = c.Get("http://u:p@h/none");
  ASSERT_FALSE(failed);
  // The transport's message carries the raw address, so masking must cover the cause as well as
  // the prefix.
  EXPECT_EQ(failed.error().message(), "Get \"http://****:****@h/none\": no answer for http://****:****@h/none")
      << "addresses in errors are masked";
}

}  // namespace
}  // namespace korvatine::http
