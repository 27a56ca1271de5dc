/*
 * Tests the GitLab REST client against local HTTP servers: how addresses and project paths are
 * built, which headers a call carries, and where the token goes on a redirect. The wire test lets
 * the handler record each request as one string and compares the strings after the calls. A mutex
 * guards the list because the handler runs on the server's side, not in the test body.
 */
#include "pkg/plugins/scms/gitlab/client/client.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "pkg/core/httpclient/httpclient.hpp"

namespace korvatine::plugins::scms::gitlab::client {
namespace {

TEST(GitlabClient, AddressesAndProjectPaths) {
  EXPECT_EQ(BaseURL(""), "https://gitlab.com");
  EXPECT_EQ(BaseURL("gitlab.example"), "https://gitlab.example");
  EXPECT_EQ(BaseURL("http://gitlab.example"), "http://gitlab.example");
  // The API takes the whole project path as one segment, so the slash inside "grp/sub" is escaped
  // like the one before "app".
  EXPECT_EQ(ProjectPath("grp/sub", "app"), "api/v4/projects/grp%2Fsub%2Fapp");
  auto c = New("", "", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BaseURL(), "https://gitlab.com");
  // The bracket of the IPv6 host is never closed, so New fails on the address itself.
  auto bad = New("http://[::1", "", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to create GitLab client: ")) << bad.error().message();
}

TEST(GitlabClient, PrivateTokenUserAgentAndEscapedPathOnTheWire) {
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.target + " " + req.get_header_value("Private-Token") + " " +
                   req.get_header_value("Authorization") + " " + req.get_header_value("User-Agent"));
    res.set_header("X-Next-Page", "2");
    res.set_header("X-Total-Pages", "3");
    res.set_content(R"({"id":1})", "application/json");
  });
  server.Start();
  for (const std::string& token : {"s3cret", ""}) {
    auto c = New(server.URL("/"), "bot", token);
    ASSERT_TRUE(c);
    auto r = c->Call({}, {.Path = ProjectPath("grp/sub", "app")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->NextPage, 2);
    EXPECT_EQ(r->LastPage, 3);
  }
  ASSERT_EQ(seen.size(), 2u);
  std::string agent = core::httpclient::UserAgent();
  // The double space encloses an empty Authorization value: the token travels in Private-Token
  // alone. Without a token that value is empty too, which gives three spaces.
  EXPECT_EQ(seen[0], "/api/v4/projects/grp%2Fsub%2Fapp s3cret  " + agent);
  EXPECT_EQ(seen[1], "/api/v4/projects/grp%2Fsub%2Fapp   " + agent);
}

TEST(GitlabClient, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe;
  auto c = New(probe.URL("/"), "bot", "s3cret");
  ASSERT_TRUE(c);
  (void)c->Call({}, {.Path = ProjectPath("grp", "app")});
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Private-Token: s3cret"});
  EXPECT_EQ(probe.Landed(), 1);
  // The streamed index is evaluated only when the check fails, so the list then has an element.
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::scms::gitlab::client
