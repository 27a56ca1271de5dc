/*
 * Runs the client against local HTTP servers, reached through the API test variable, and looks at
 * the Authorization header that arrives. One test covers the choice between credentials, the other
 * a redirect to a different host. The variable must be set before New, which reads it.
 */
#include "pkg/plugins/scms/bitbucket/client/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::plugins::scms::bitbucket::client {
namespace {

TEST(BitbucketClient, TokenWinsOverBasicAuthentication) {
  EXPECT_EQ(New({})->BaseURL(), "https://api.bitbucket.org");
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> auth;
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // The handler runs on a server thread, while the test thread owns the vector.
    std::lock_guard<std::mutex> lock(mu);
    auth.push_back(req.path + " " + req.get_header_value("Authorization"));
    res.set_content("{}", "application/json");
  });
  server.Start();
  ::setenv(std::string(kTestAPIURLVariable).c_str(), server.URL("/").c_str(), 1);
  struct Case {
    Spec spec;
    // The expected header value; it is empty for a user name without a password, so the recorded
    // entry then ends in the space after the path.
    std::string want;
  } cases[] = {{{"ann", "t0k", "pw", "ws", "r"}, "Bearer t0k"},
               {{"ann", "", "pw", "ws", "r"}, "Basic " + hash::Base64Encode("ann:pw")},
               {{"ann", "", "", "ws", "r"}, ""}};
  for (const auto& c : cases) {
    auto client = New(c.spec);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Call({}, {.Path = "2.0/repositories/ws/r"}));
    EXPECT_EQ(auth.back(), "/2.0/repositories/ws/r " + c.want);
  }
  ::unsetenv(std::string(kTestAPIURLVariable).c_str());
}

TEST(BitbucketClient, CredentialsDoNotFollowARedirectToAnotherHost) {
  for (const Spec& spec : {Spec{"ann", "t0k", "", "ws", "r"}, Spec{"ann", "", "pw", "ws", "r"}}) {
    http::testing::RedirectProbe probe;
    ::setenv(std::string(kTestAPIURLVariable).c_str(), probe.URL("/").c_str(), 1);
    // The client keeps its base, so the variable can be unset before the call and before an
    // assertion can leave the test.
    auto c = New(spec);
    ::unsetenv(std::string(kTestAPIURLVariable).c_str());
    ASSERT_TRUE(c);
    (void)c->Call({}, {.Path = "2.0/repositories/ws/r"});
    // One request at the origin and one landing prove that the redirect was followed; without them
    // an empty leak list would prove nothing.
    EXPECT_EQ(probe.AtOrigin().size(), 1u);
    EXPECT_EQ(probe.Landed(), 1);
    EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
  }
}

}  // namespace
}  // namespace korvatine::plugins::scms::bitbucket::client
