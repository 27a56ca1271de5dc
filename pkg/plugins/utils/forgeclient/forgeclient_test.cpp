/*
 * Runs the forge client against recording servers on loopback and calls its pure helpers directly.
 * The network tests compare the lines the servers wrote down, so they check what reached the wire
 * rather than what the client meant to send. Taking the lines also clears them, so the assertions
 * after each take cover only requests sent since the previous one. Address joining, paging hints,
 * error texts and address checks need no server and run on literal values.
 */
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "pkg/plugins/utils/forgeclient/testing.hpp"

namespace korvatine::plugins::utils::forgeclient {
namespace {

// A server that records the path and the Authorization and Private-Token
// fields of every request.
struct Recorder {
  testing::RecordingForge server{
      [](const httplib::Request& req) {
        // An absent header reads as "", so a request without credentials ends in "auth= private="
        // and one exact comparison shows that neither field was sent.
        return req.target + " auth=" + req.get_header_value("Authorization") +
               " private=" + req.get_header_value("Private-Token");
      },
      [](const httplib::Request& req, httplib::Response& res) {
        // Outlasts the 200 ms limit of the time limit test but not its 10 s one, so the same path
        // gives both outcomes.
        if (req.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (req.has_param("to")) {
          res.status = 302;
          res.set_header("Location", req.get_param_value("to"));
          return;
        }
        res.set_content(R"({"ok":true})", "application/json");
      }};
  std::vector<std::string> take() { return server.Take(); }
};

TEST(ForgeClient, AuthorisationReachesTheBaseOriginOnly) {
  Recorder origin, other;
  // "localhost" names another host than "127.0.0.1", as a redirect target.
  std::string otherBase = "http://localhost:" + std::to_string(other.server.port());
  Client c(origin.server.URL("/api/"), NewHTTPClient());
  // The layers get the server's root although the client's base ends in "/api/": only scheme, host
  // and port decide whether they apply.
  c.Wrap([&](auto inner) { return BearerAuth(std::move(inner), origin.server.URL("/"), "t0k"); });
  c.Wrap([&](auto inner) { return HeaderAuth(std::move(inner), origin.server.URL("/"), "Private-Token", "p4t"); });

  ASSERT_TRUE(c.Call({}, Request{.Path = "/v1/repos"}));
  Request hop{.Path = "v1/hop"};
  hop.Query.Set("to", otherBase + "/landed");
  // One call makes two requests: the 302 of the first server is followed to the other one, whose
  // JSON answer ends the call.
  ASSERT_TRUE(c.Call({}, hop));
  auto seenOrigin = origin.take();
  ASSERT_EQ(seenOrigin.size(), 2u);
  EXPECT_EQ(seenOrigin[0], "/api/v1/repos auth=Bearer t0k private=p4t");
  // Only the end is compared, as the line starts with the redirect address in its query-encoded
  // form.
  EXPECT_TRUE(seenOrigin[1].ends_with("auth=Bearer t0k private=p4t")) << seenOrigin[1];
  auto seenOther = other.take();
  ASSERT_EQ(seenOther.size(), 1u);
  EXPECT_EQ(seenOther[0], "/landed auth= private=");

  // A request that carries its own Authorization keeps it.
  Request own{.Path = "x"};
  // Only the bearer layer steps aside for this field; the request carries no Private-Token, so
  // that layer still adds its own.
  own.Header.Set("Authorization", "Basic b3du");
  ASSERT_TRUE(c.Call({}, own));
  EXPECT_EQ(origin.take()[0], "/api/x auth=Basic b3du private=p4t");
}

TEST(ForgeClient, URLJoinsWithOneSlash) {
  // Joining addresses sends nothing, so a null HTTP client is enough here.
  Client c("https://forge.example/base///", nullptr);
  EXPECT_EQ(c.URLFor("/api/v1/x"), "https://forge.example/base/api/v1/x");
  EXPECT_EQ(c.URLFor("api/v4/projects/grp%2Fapp"), "https://forge.example/base/api/v4/projects/grp%2Fapp");
  url::Values q;
  q.Set("page", "2");
  // The path already has a query, so the extra parameter is joined with "&" and not a second "?".
  EXPECT_EQ(c.URLFor("p?state=open", q), "https://forge.example/base/p?state=open&page=2");
  EXPECT_EQ(Client("http://h", nullptr).URLFor(""), "http://h");
}

TEST(ForgeClient, PagingHintsAndErrors) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> header;
    int next, last;
  } cases[] = {
      {{{"Link", "<https://g/api/v1/repos?page=3&limit=10>; rel=\"next\", <https://g/api/v1/repos?page=7>; rel=\"last\""}}, 3, 7},
      {{{"Link", "<https://g/x?page=1>; rel=\"first\", <https://g/x?page=2>; rel=\"prev\""}}, 0, 0},
      {{{"X-Next-Page", "2"}, {"X-Total-Pages", "5"}}, 2, 5},
      {{{"X-Next-Page", ""}, {"X-Total-Pages", "1"}}, 0, 1},
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    http::Header h;
    for (const auto& [k, v] : c.header) h.Add(k, v);
    // Both start at -1, which no case expects, so an expected 0 proves that ReadPaging wrote it.
    int next = -1, last = -1;
    ReadPaging(h, next, last);
    EXPECT_EQ(next, c.next) << (c.header.empty() ? "" : c.header[0].second);
    EXPECT_EQ(last, c.last);
  }

  auto errorOf = [](int status, std::string body) {
    Response r;
    r.StatusCode = status;
    r.Body = std::move(body);
    return r.Err();
  };
  EXPECT_TRUE(errorOf(204, ""));
  auto notFound = errorOf(404, R"({"message":"404 Project Not Found"})");
  ASSERT_FALSE(notFound);
  EXPECT_TRUE(notFound.error().is(ErrNotFound));
  // For a 404 the message in the body is dropped, which keeps the text fixed for callers that
  // compare it.
  EXPECT_EQ(notFound.error().message(), "Not Found");
  EXPECT_EQ(errorOf(409, R"({"errors":[{"message":"branch exists"}]})").error().message(), "409 Conflict: branch exists");
  EXPECT_EQ(errorOf(401, R"({"error":{"message":"Bad credentials"}})").error().message(),
            "401 Unauthorized: Bad credentials");
  // The body is not JSON and yields no message, so the text ends after the status, without a
  // colon.
  EXPECT_EQ(errorOf(500, "oops").error().message(), "500 Internal Server Error");
}

TEST(ForgeClient, TimeLimitOfARequest) {
  Recorder slow;
  Client c(slow.server.URL("/"), NewHTTPClient());
  c.SetTimeout(std::chrono::milliseconds(200));
  auto r = c.Do({}, Request{.Path = "slow"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos) << r.error().message();
  // A request's own limit wins over the client's.
  EXPECT_TRUE(c.Do({}, Request{.Path = "slow", .Timeout = std::chrono::seconds(10)}));
}

TEST(ForgeClient, LoopbackTestURLAndScheme) {
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
               {"https://localhost/x//", "https://localhost/x"},
               {"http://forge.example", ""},
               {"http://u:p@127.0.0.1:1", ""},
               {"ftp://127.0.0.1", ""}};
  for (const auto& c : cases) {
    ::setenv("KORVATINE_TEST_FORGECLIENT_URL", c.value, 1);
    EXPECT_EQ(LoopbackTestURL("KORVATINE_TEST_FORGECLIENT_URL"), c.want) << c.value;
  }
  ::unsetenv("KORVATINE_TEST_FORGECLIENT_URL");
  // An unset variable gives the same "" as a rejected address.
  EXPECT_EQ(LoopbackTestURL("KORVATINE_TEST_FORGECLIENT_URL"), "");
  EXPECT_EQ(WithScheme("gitea.example/"), "https://gitea.example/");
  EXPECT_EQ(WithScheme("http://gitea.example"), "http://gitea.example");
}

}  // namespace
}  // namespace korvatine::plugins::utils::forgeclient
