#include "pkg/plugins/utils/github/token/token.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::utils::github::token {
namespace {

class GitHubTokenTest : public core::log::CapturedLogTest {
 protected:
  testing::ScopedGitHubEnv env;
};

std::string tokenOf(const Credential& c) {
  auto t = GetAccessToken(c.source);
  return t ? *t : "error: " + t.error().message();
}

TEST_F(GitHubTokenTest, EnvironmentTokenWithItsUsernameOrOauth2) {
  env.set("KORVATINE_GITHUB_TOKEN", "env-token");
  auto c = GetTokenSourceFromEnv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->username, "oauth2");
  EXPECT_EQ(tokenOf(*c), "env-token");
  EXPECT_NE(take().find("using GitHub token from environment variable KORVATINE_GITHUB_TOKEN"), std::string::npos);
  env.set("KORVATINE_GITHUB_USERNAME", "me");
  EXPECT_EQ(GetTokenSourceFromEnv()->username, "me");
}

TEST_F(GitHubTokenTest, PartialAppVariablesAreIgnoredSilently) {
  env.set("KORVATINE_GITHUB_APP_CLIENT_ID", "Iv1.abc");
  auto c = GetTokenSourceFromEnv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source, nullptr);
  EXPECT_EQ(c->username, "");
  EXPECT_EQ(take(), "");
}

TEST_F(GitHubTokenTest, AppVariablesThatFailToBuildAreAnError) {
  env.set("KORVATINE_GITHUB_APP_CLIENT_ID", "Iv1.abc");
  env.set("KORVATINE_GITHUB_APP_PRIVATE_KEY", "not a key");
  env.set("KORVATINE_GITHUB_APP_INSTALLATION_ID", "1");
  auto c = GetTokenSourceFromEnv();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with(
      "failed to get oauth2 token source from GitHub App spec: creating GitHub App token source: "))
      << c.error().message();
  EXPECT_NE(take().find("using GitHub App authentication from environment variables"), std::string::npos);
}

TEST_F(GitHubTokenTest, ConfigTokenKeepsTheGivenUsernameEvenEmpty) {
  auto c = GetTokenSourceFromConfig("", "spec-token", std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->username, "");
  EXPECT_EQ(tokenOf(*c), "spec-token");
  EXPECT_EQ(GetTokenSourceFromConfig("bot", "spec-token", std::nullopt)->username, "bot");
  auto none = GetTokenSourceFromConfig("bot", "", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->source, nullptr);
  EXPECT_EQ(none->username, "");
}

TEST_F(GitHubTokenTest, ConfigAppFailureIsWrapped) {
  app::Spec a{"Iv1.abc", "", "", "1", ""};
  auto c = GetTokenSourceFromConfig("", "", a);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "failed to get oauth2 token source from GitHub App spec: retrieving GitHub App private key: no private "
            "key or private key path provided");
}

TEST_F(GitHubTokenTest, FallbackToken) {
  EXPECT_EQ(GetFallbackTokenSourceFromEnv().source, nullptr);
  env.set("GITHUB_TOKEN", "actions-token");
  auto c = GetFallbackTokenSourceFromEnv();
  EXPECT_EQ(c.username, "oauth2");
  EXPECT_EQ(tokenOf(c), "actions-token");
}

TEST_F(GitHubTokenTest, AccessTokenOfNoSourceOrAnEmptyToken) {
  EXPECT_EQ(GetAccessToken(nullptr).error().message(), "no access token found");
  auto empty = oauth2::StaticTokenSource(oauth2::Token{});
  EXPECT_EQ(GetAccessToken(empty).error().message(), "no access token found");
  class failing : public oauth2::TokenSource {
    Result<oauth2::Token> GetToken() override { return fail("boom"); }
  };
  EXPECT_EQ(GetAccessToken(std::make_shared<failing>()).error().message(), "failed to get access token: boom");
}

}  // namespace
}  // namespace korvatine::plugins::utils::github::token
