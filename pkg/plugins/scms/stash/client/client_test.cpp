/*
 * Tests address clean-up and authentication of the Bitbucket Server client with local HTTP
 * servers. One server records the Authorization header of each call, and a redirect probe reports
 * what reaches a second host.
 */
#include "pkg/plugins/scms/stash/client/client.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::plugins::scms::stash::client {
namespace {

TEST(StashClient, SanitizeAndAuthentication) {
  Spec s{"bitbucket.example/", "", "", "", "PRJ", "app"};
  ASSERT_TRUE(s.Sanitize());
  EXPECT_EQ(s.URL, "https://bitbucket.example/");
  // A given scheme is kept, even plain http.
  Spec plain{"http://b", "", "", "", "", ""};
  ASSERT_TRUE(plain.Sanitize());
  EXPECT_EQ(plain.URL, "http://b");
  Spec none;
  EXPECT_EQ(none.Sanitize().error().message(), "wrong configuration");

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> auth;
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    auth.push_back(req.get_header_value("Authorization"));
    res.set_content("{}", "application/json");
  });
  server.Start();
  // The user name decides the scheme: with it the token takes the password's place in basic
  // authentication, without it the token is a bearer token. The last case shows that a password
  // alone sends no header.
  struct Case {
    std::string username, token, password, want;
  } cases[] = {{"ann", "t0k", "", "Basic " + hash::Base64Encode("ann:t0k")},
               {"", "t0k", "", "Bearer t0k"},
               {"ann", "", "pw", ""}};
  for (const auto& c : cases) {
    auto client = New({server.URL("/"), c.username, c.token, c.password, "PRJ", "app"});
    ASSERT_TRUE(client);
    // Has to complete before the check, which reads the last recorded header as this case's own.
    ASSERT_TRUE(client->Call({}, {.Path = "rest/api/1.0/projects"}));
    EXPECT_EQ(auth.back(), c.want) << c.username << "/" << c.token;
  }
}

TEST(StashClient, CredentialsDoNotFollowARedirectToAnotherHost) {
  // Covers both kinds of authentication, basic and then bearer.
  for (const std::string username : {"ann", ""}) {
    http::testing::RedirectProbe probe;
    auto c = New({probe.URL("/"), username, "t0k", "", "PRJ", "app"});
    ASSERT_TRUE(c);
    (void)c->Call({}, {.Path = "rest/api/1.0/projects"});
    // Proves that credentials were sent at all; otherwise an empty leak list would mean nothing.
    EXPECT_EQ(probe.AtOrigin().size(), 1u);
    EXPECT_EQ(probe.Landed(), 1);
    EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
  }
}

}  // namespace
}  // namespace korvatine::plugins::scms::stash::client
