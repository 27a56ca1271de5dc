#include "lib/url/loopback.hpp"

#include <gtest/gtest.h>

namespace korvatine::url {
namespace {

TEST(UrlLoopbackAddress, OnlyThisMachine) {
  for (const char* ok : {"http://127.0.0.1:8/x", " https://localhost/ ", "http://[::1]:9"})
    EXPECT_TRUE(LoopbackAddress(ok).has_value()) << ok;
  for (const char* bad : {"https://example.org/", "ftp://127.0.0.1/", "http://u:p@127.0.0.1/", "127.0.0.1:8",
                          "http://127.0.0.2/", ""})
    EXPECT_FALSE(LoopbackAddress(bad).has_value()) << bad;
}

}  // namespace
}  // namespace korvatine::url
