/*
 * Decodes raw keys into a spec, builds the handler and compares its address, summary and git
 * credentials with fixed text, once with a token and once without.
 */
#include "pkg/plugins/scms/bitbucket/bitbucket.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::scms::bitbucket {
namespace {

class BitbucketScmTest : public core::log::CapturedLogTest {};

TEST_F(BitbucketScmTest, AddressesAndTheCredentialChoice) {
  struct Case {
    // Holds the credential keys alone; the loop adds the common ones to a copy. The first case
    // sets all three credentials, which shows that the token displaces the user name as well as
    // the password.
    Value keys;
    std::string username, password;
  } cases[] = {
      {Value{{"username", "ann"}, {"token", "t0k"}, {"password", "pw"}}, "x-token-auth", "t0k"},
      {Value{{"username", "ann"}, {"password", "pw"}}, "ann", "pw"},
  };
  for (auto& c : cases) {
    Value v = c.keys;
    v["owner"] = "ws";
    v["repository"] = "site";
    v["branch"] = "main";
    v["directory"] = ::testing::TempDir() + "bitbucket-clone";
    auto spec = record::decodeAs<Spec>(v);
    ASSERT_TRUE(spec);
    auto b = Bitbucket::New(*spec, "deps");
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->GetURL(), "https://bitbucket.org/ws/site");
    EXPECT_EQ((*b)->Summary(), "bitbucket.org/ws/site@main");
    EXPECT_EQ((*b)->GetUsername(), c.username);
    EXPECT_EQ((*b)->GetPassword(), c.password);
  }
  std::filesystem::remove_all(::testing::TempDir() + "bitbucket-clone");
}

}  // namespace
}  // namespace korvatine::plugins::scms::bitbucket
