/*
 * Checks what Stash::New makes of decoded specs: addresses, credentials and the errors for missing
 * keys. The fixture captures the log, and no test step contacts a server.
 */
#include "pkg/plugins/scms/stash/stash.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/core/log/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::scms::stash {
namespace {

class StashScmTest : public core::log::CapturedLogTest {};

TEST_F(StashScmTest, AddressesCredentialsAndAnEmptyOwner) {
  // Token and password differ, so the check of GetPassword shows which one is handed to git.
  auto spec = record::decodeAs<Spec>(Value{{"url", "bitbucket.example"}, {"owner", "PRJ"}, {"repository", "app"},
                                           {"username", "ann"}, {"token", "t0k"}, {"password", "unused"},
                                           {"branch", "main"}, {"directory", ::testing::TempDir() + "stash-clone"}});
  ASSERT_TRUE(spec);
  auto s = Stash::New(*spec, "deps");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->GetURL(), "https://bitbucket.example/scm/PRJ/app.git");
  EXPECT_EQ((*s)->Summary(), "bitbucket.example/PRJ/app@main");
  EXPECT_EQ((*s)->GetUsername(), "ann");
  EXPECT_EQ((*s)->GetPassword(), "t0k");
  // The handler must be recognisable through this second interface by code that holds only the
  // base pointer.
  EXPECT_NE(dynamic_cast<core::pipeline::scm::BitbucketServerHandler*>(s->get()), nullptr);

  // An empty owner is accepted when the directory is given, and shows up as a double slash in the
  // address.
  auto noOwner = record::decodeAs<Spec>(Value{{"url", "https://b"}, {"repository", "app"}, {"branch", "main"},
                                              {"directory", ::testing::TempDir() + "stash-clone"}});
  auto n = Stash::New(*noOwner, "deps");
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->GetURL(), "https://b/scm//app.git");

  // A default directory needs the repository: without it the clone would hold every stash clone.
  auto noRepository = Stash::New(*record::decodeAs<Spec>(Value{{"url", "https://b"}, {"owner", "PRJ"}}), "deps");
  ASSERT_FALSE(noRepository);
  EXPECT_EQ(noRepository.error().message(), "stash scm: repository is required");

  // The repository is missing here as well, so the message shows that the address is checked
  // first.
  auto noURL = Stash::New(Spec{}, "deps");
  ASSERT_FALSE(noURL);
  EXPECT_EQ(noURL.error().message(), "wrong configuration");
  // Both specs with an explicit directory share this one, so a single removal covers them.
  std::filesystem::remove_all(::testing::TempDir() + "stash-clone");
}

}  // namespace
}  // namespace korvatine::plugins::scms::stash
