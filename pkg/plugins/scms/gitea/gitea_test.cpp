/*
 * Tests the Gitea SCM handler from decoded settings up to its addresses, credentials and refusals.
 * The fixture turns a Value into a Spec and passes it to Gitea::New, so decoding failures and
 * refused settings arrive as errors of the same Result. The captured log is checked too, because
 * it names the missing keys while the returned error has only a short text.
 */
#include "pkg/plugins/scms/gitea/gitea.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>

#include "pkg/core/log/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::scms::gitea {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class GiteaScmTest : public core::log::CapturedLogTest {
 protected:
  Result<std::shared_ptr<Gitea>> build(const Value& spec) {
    auto s = record::decodeAs<Spec>(spec);
    if (!s) return fail(s.error());
    return Gitea::New(*s, "deps");
  }
  // A token left in the environment would be picked up by the next test.
  void TearDown() override {
    ::unsetenv("KORVATINE_GITEA_TOKEN");
    CapturedLogTest::TearDown();
  }
};

TEST_F(GiteaScmTest, AddressesAndCredentials) {
  ::setenv("KORVATINE_GITEA_TOKEN", "envtok", 1);
  auto g = build(Value{{"url", "gitea.example/"}, {"owner", "o"}, {"repository", "r"}, {"branch", "main"},
                       {"directory", ::testing::TempDir() + "gitea-clone"}});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ((*g)->GetURL(), "https://gitea.example/o/r.git");
  EXPECT_EQ((*g)->Summary(), "gitea.example/o/r@main");
  EXPECT_EQ((*g)->GetUsername(), "oauth2");
  EXPECT_EQ((*g)->GetPassword(), "envtok");
  EXPECT_EQ((*g)->client().BaseURL(), "https://gitea.example/");
  EXPECT_TRUE(contains(take(), "Gitea token found in environment variable KORVATINE_GITEA_TOKEN"));
}

TEST_F(GiteaScmTest, RefusedSpecs) {
  auto noURL = build(Value{{"owner", "o"}, {"repository", "r"}});
  ASSERT_FALSE(noURL);
  EXPECT_EQ(noURL.error().message(), "wrong configuration");
  EXPECT_TRUE(contains(take(), "missing \"url\" parameter"));
  // With a URL present the connection check passes, so the owner and repository check is reached.
  auto noNames = build(Value{{"url", "https://g"}});
  ASSERT_FALSE(noNames);
  EXPECT_EQ(noNames.error().message(), "wrong gitea configuration");
  EXPECT_TRUE(contains(take(), "missing parameter(s) [owner,repository]"));
  // The branch default comes after the force check: the text names the empty branch.
  auto unclear = build(Value{{"url", "https://g"}, {"owner", "o"}, {"repository", "r"}, {"workingbranch", false}});
  ASSERT_FALSE(unclear);
  // Kept in a variable because two checks read the same output.
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "unwanted changes to the branch \"\".")) << logged;
  EXPECT_TRUE(contains(logged, "The Gitea scm plugin")) << logged;
  std::filesystem::remove_all(::testing::TempDir() + "gitea-clone");
}

}  // namespace
}  // namespace korvatine::plugins::scms::gitea
