/*
 * Checks that handles are stable per value, hide the value and resolve back, and that Mask honours
 * the minimum length. Registered values stay in the shared registry for the rest of the run.
 */
#include "lib/secrets/secrets.hpp"

#include <gtest/gtest.h>

namespace korvatine::secrets {
namespace {

TEST(Secrets, HandleResolvesOnlyInThisProcessAndMasks) {
  std::string handle = Register("secrets-test-s3cr3t");
  ASSERT_TRUE(handle.starts_with(kHandlePrefix));
  EXPECT_EQ(handle.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(Register("secrets-test-s3cr3t"), handle) << "one handle per value";
  EXPECT_NE(Register("secrets-test-other"), handle);
  EXPECT_EQ(Register(""), "");
  EXPECT_EQ(Resolve(handle), "secrets-test-s3cr3t");
  EXPECT_EQ(Resolve(std::string(kHandlePrefix) + "0000"), std::nullopt);
  EXPECT_EQ(Resolve("secrets-test-s3cr3t"), std::nullopt);

  // Masking replaces substrings, not words, so the trailing s survives.
  EXPECT_EQ(Mask("token secrets-test-s3cr3t and secrets-test-s3cr3ts"), "token **** and ****s");
  EXPECT_EQ(Resolve(Register("short")), "short");
  EXPECT_EQ(Mask("a short word"), "a short word") << "too short to be a token";
}

}  // namespace
}  // namespace korvatine::secrets
