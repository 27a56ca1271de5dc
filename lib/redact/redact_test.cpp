#include "lib/redact/redact.hpp"

#include <gtest/gtest.h>

#include "lib/format/format.hpp"
#include "lib/secrets/secrets.hpp"

namespace korvatine::redact {
namespace {

TEST(Redact, URL) {
  EXPECT_EQ(URL("https://user:secret@example.com:8443/p?q=1#f"), "https://****:****@example.com:8443/p");
  EXPECT_EQ(URL("https://example.com/p?q=1"), "https://example.com/p?q=1");
  EXPECT_EQ(URL("https://exa mple.com/p"), "https://exa mple.com/p");
  EXPECT_EQ(URL("HTTPS://u:bad pass@example.com/p"), "HTTPS://****:****@example.com/p");
}

TEST(Redact, MaskedKeepsWhatTheErrorWraps) {
  const Error sentinel("not found");
  Status st = Masked(fail(errorf("reading https://u:p@example.com/f: %w", sentinel)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "reading https://****:****@example.com/f: not found");
  EXPECT_TRUE(st.error().is(sentinel));
  EXPECT_TRUE(Masked(Status{}));
}

TEST(Redact, MasksRegisteredSecrets) {
  secrets::Register("secrets-test-s3cr3t");
  secrets::Register("secrets-test-other");
  EXPECT_EQ(redact::Text("x secrets-test-s3cr3t https://u:p@h/"), "x **** https://****:****@h/");
  EXPECT_EQ(redact::Masked(fail("failed with secrets-test-other")).error().message(), "failed with ****");
}

}  // namespace
}  // namespace korvatine::redact
