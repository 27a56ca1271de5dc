#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::utils::github::endpoint {
namespace {

TEST(GitHubEndpoint, RESTRootOfAConfiguredAddress) {
  testing::ScopedGitHubEnv env;
  struct Case {
    std::string address, api;
  };
  for (const auto& c : std::vector<Case>{{"", "https://api.github.com"},
                                         {"github.com", "https://api.github.com"},
                                         {"https://github.com/", "https://api.github.com"},
                                         // Anything else is a GitHub Enterprise server: its own API, so a signed
                                         // App token goes only to the host the manifest names.
                                         {"ghe.example.com", "https://ghe.example.com/api/v3"},
                                         {"http://ghe.local:8080/", "http://ghe.local:8080/api/v3"},
                                         {"https://github.com.evil.example", "https://github.com.evil.example/api/v3"}})
    EXPECT_EQ(APIURLFor(c.address), c.api) << c.address;
}

TEST(GitHubEndpoint, TestVariableAcceptsOnlyLoopbackAddresses) {
  testing::ScopedGitHubEnv env;
  struct Case {
    std::string value, want;
  };
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
                                         {"https://localhost:9", "https://localhost:9"},
                                         {"http://[::1]:9", "http://[::1]:9"},
                                         {"http://example.com", ""},
                                         {"http://user:pw@127.0.0.1:9", ""},
                                         {"file:///tmp", ""}}) {
    env.set(std::string(kTestURLVariable), c.value);
    EXPECT_EQ(TestURL(), c.want) << c.value;
  }
  env.set(std::string(kTestURLVariable), "http://127.0.0.1:9");
  EXPECT_EQ(PublicURL(), "http://127.0.0.1:9");
  EXPECT_EQ(PublicGraphQLEndpoint(), "http://127.0.0.1:9/api/graphql");
  EXPECT_EQ(APIURLFor(""), "http://127.0.0.1:9/api/v3");
  EXPECT_EQ(APIURLFor("http://127.0.0.1:9"), "http://127.0.0.1:9/api/v3");
  EXPECT_EQ(APIURLFor("github.com"), "http://127.0.0.1:9/api/v3");
}

}  // namespace
}  // namespace korvatine::plugins::utils::github::endpoint
