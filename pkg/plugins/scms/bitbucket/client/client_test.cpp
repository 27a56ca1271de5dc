#include "pkg/plugins/scms/bitbucket/client/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "pkg/plugins/utils/forgeclient/testing.hpp"

namespace korvatine::plugins::scms::bitbucket::client {
namespace {

using utils::forgeclient::testing::RecordingForge;

TEST(BitbucketClient, TokenWinsOverBasicAuthentication) {
  EXPECT_EQ(New({})->BaseURL(), "https://api.bitbucket.org");
  RecordingForge server(
      [](const httplib::Request& req) { return req.path + " " + req.get_header_value("Authorization"); });
  ::setenv(std::string(kTestAPIURLVariable).c_str(), server.URL("/").c_str(), 1);
  struct Case {
    Spec spec;
    std::string want;
  } cases[] = {{{"ann", "t0k", "pw", "ws", "r"}, "Bearer t0k"},
               {{"ann", "", "pw", "ws", "r"}, "Basic " + hash::Base64Encode("ann:pw")},
               {{"ann", "", "", "ws", "r"}, ""}};
  for (const auto& c : cases) {
    auto client = New(c.spec);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Call({}, {.Path = "2.0/repositories/ws/r"}));
    EXPECT_EQ(server.Seen().back(), "/2.0/repositories/ws/r " + c.want);
  }
  ::unsetenv(std::string(kTestAPIURLVariable).c_str());
}

TEST(BitbucketClient, CredentialsDoNotFollowARedirectToAnotherHost) {
  for (const Spec& spec : {Spec{"ann", "t0k", "", "ws", "r"}, Spec{"ann", "", "pw", "ws", "r"}}) {
    http::testing::RedirectProbe probe;
    ::setenv(std::string(kTestAPIURLVariable).c_str(), probe.URL("/").c_str(), 1);
    auto c = New(spec);
    ::unsetenv(std::string(kTestAPIURLVariable).c_str());
    ASSERT_TRUE(c);
    (void)c->Call({}, {.Path = "2.0/repositories/ws/r"});
    EXPECT_EQ(probe.AtOrigin().size(), 1u);
    EXPECT_EQ(probe.Landed(), 1);
    EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
  }
}

}  // namespace
}  // namespace korvatine::plugins::scms::bitbucket::client
