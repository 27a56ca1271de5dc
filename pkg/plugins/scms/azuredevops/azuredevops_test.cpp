/*
 * Checks how New combines a spec, the environment and defaults, and how it fails without an
 * organization. The fixture captures the log, so both the debug line about the token's source and
 * the error line can be read.
 */
#include "pkg/plugins/scms/azuredevops/azuredevops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pkg/core/log/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::scms::azuredevops {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class AzureDevOpsScmTest : public core::log::CapturedLogTest {
 protected:
  // Without the unset, the token would stay in the process environment for later tests.
  void TearDown() override {
    ::unsetenv("KORVATINE_AZURE_DEVOPS_TOKEN");
    CapturedLogTest::TearDown();
  }
};

TEST_F(AzureDevOpsScmTest, TokenFromTheEnvironmentAndTheBotUser) {
  ::setenv("KORVATINE_AZURE_DEVOPS_TOKEN", "x", 1);
  std::string saved = core::tmp::Directory;
  core::tmp::Directory = ::testing::TempDir() + "ado-tmp";
  auto spec = record::decodeAs<Spec>(Value{{"organization", "org"}, {"project", "proj"}, {"repository", "repo"}});
  ASSERT_TRUE(spec);
  auto a = AzureDevOps::New(*spec, "deps");
  // Put back before the next assertion, since a failing ASSERT leaves the test at once.
  core::tmp::Directory = saved;
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ((*a)->GetURL(), "https://dev.azure.com/org/proj/_git/repo");
  EXPECT_EQ((*a)->Summary(), "dev.azure.com/org/proj/_git/repo@main");
  EXPECT_EQ((*a)->GetDirectory(), ::testing::TempDir() + "ado-tmp/azuredevops/proj/repo");
  // The git layer makes the directory while cloning.
  EXPECT_FALSE(std::filesystem::exists((*a)->GetDirectory()));
  EXPECT_EQ((*a)->GetUsername(), "korvatine-bot");
  EXPECT_EQ((*a)->GetPassword(), "x");
  EXPECT_TRUE(contains(take(), "using Azure DevOps token from environment variable KORVATINE_AZURE_DEVOPS_TOKEN"));

  // Decoding succeeds without an organization, so the failure comes from New: the returned error
  // is general, and the missing key is named in the log.
  auto noOrganization = AzureDevOps::New(*record::decodeAs<Spec>(Value{{"project", "p"}, {"repository", "r"}}), "deps");
  ASSERT_FALSE(noOrganization);
  EXPECT_EQ(noOrganization.error().message(), "wrong azure devops configuration");
  EXPECT_TRUE(contains(take(), "missing parameter(s) [organization]"));
}

}  // namespace
}  // namespace korvatine::plugins::scms::azuredevops
