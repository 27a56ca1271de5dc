#include "pkg/plugins/scms/stash/client/client.hpp"

#include <gtest/gtest.h>

#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "pkg/plugins/utils/forgeclient/testing.hpp"

namespace korvatine::plugins::scms::stash::client {
namespace {

using utils::forgeclient::testing::RecordingForge;

TEST(StashClient, SanitizeAndAuthentication) {
  Spec s{"bitbucket.example/", "", "", "", "PRJ", "app"};
  ASSERT_TRUE(s.Sanitize());
  EXPECT_EQ(s.URL, "https://bitbucket.example/");
  Spec plain{"http://b", "", "", "", "", ""};
  ASSERT_TRUE(plain.Sanitize());
  EXPECT_EQ(plain.URL, "http://b");
  Spec none;
  EXPECT_EQ(none.Sanitize().error().message(), "wrong configuration");

  RecordingForge server([](const httplib::Request& req) { return req.get_header_value("Authorization"); });
  struct Case {
    std::string username, token, password, want;
  } cases[] = {{"ann", "t0k", "", "Basic " + hash::Base64Encode("ann:t0k")},
               {"", "t0k", "", "Bearer t0k"},
               {"ann", "", "pw", ""}};
  for (const auto& c : cases) {
    auto client = New({server.URL("/"), c.username, c.token, c.password, "PRJ", "app"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Call({}, {.Path = "rest/api/1.0/projects"}));
    EXPECT_EQ(server.Seen().back(), c.want) << c.username << "/" << c.token;
  }
}

TEST(StashClient, CredentialsDoNotFollowARedirectToAnotherHost) {
  for (const std::string username : {"ann", ""}) {
    http::testing::RedirectProbe probe;
    auto c = New({probe.URL("/"), username, "t0k", "", "PRJ", "app"});
    ASSERT_TRUE(c);
    (void)c->Call({}, {.Path = "rest/api/1.0/projects"});
    EXPECT_EQ(probe.AtOrigin().size(), 1u);
    EXPECT_EQ(probe.Landed(), 1);
    EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
  }
}

}  // namespace
}  // namespace korvatine::plugins::scms::stash::client
