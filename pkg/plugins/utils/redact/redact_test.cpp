#include "pkg/plugins/utils/redact/redact.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::utils::redact {
namespace {

TEST(Redact, URL) {
  EXPECT_EQ(URL("https://user:secret@example.com:8443/p?q=1#f"), "https://****:****@example.com:8443/p");
  EXPECT_EQ(URL("https://example.com/p?q=1"), "https://example.com/p?q=1");
  EXPECT_EQ(URL("https://exa mple.com/p"), "https://exa mple.com/p");
  EXPECT_EQ(URL("HTTPS://u:bad pass@example.com/p"), "HTTPS://****:****@example.com/p");
}

}  // namespace
}  // namespace korvatine::plugins::utils::redact
