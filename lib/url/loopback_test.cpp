/*
 * Checks which addresses the loopback filter lets through, then how the fallback is chosen as one
 * environment variable of the process changes.
 */
#include "lib/url/loopback.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvatine::url {
namespace {

TEST(UrlLoopbackAddress, OnlyThisMachine) {
  for (const char* ok : {"http://127.0.0.1:8/x", " https://localhost/ ", "http://[::1]:9"})
    EXPECT_TRUE(LoopbackAddress(ok).has_value()) << ok;
  for (const char* bad : {"https://example.org/", "ftp://127.0.0.1/", "http://u:p@127.0.0.1/", "127.0.0.1:8",
                          "http://127.0.0.2/", ""})
    EXPECT_FALSE(LoopbackAddress(bad).has_value()) << bad;
}

TEST(UrlLoopbackAddress, ServiceBaseAddress) {
  const char* name = "KORVATINE_TEST_LOOPBACK_SERVICE_URL";
  ::unsetenv(name);
  EXPECT_EQ(ServiceBaseAddress(name, "https://service.example/"), "https://service.example");
  ::setenv(name, "http://127.0.0.1:9/api//", 1);
  EXPECT_EQ(ServiceBaseAddress(name, "https://service.example"), "http://127.0.0.1:9/api");
  ::setenv(name, "https://elsewhere.example/", 1);
  // The address parses, but its host is elsewhere, so the fallback is used.
  EXPECT_EQ(ServiceBaseAddress(name, "https://service.example"), "https://service.example");
  ::unsetenv(name);
}

}  // namespace
}  // namespace korvatine::url
