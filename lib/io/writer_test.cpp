#include "lib/io/writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace korvatine::io {
namespace {

// The stream keeps no buffer of its own: its bytes and C's stdio calls land
// on standard output in the order they were made, as with std::cout.
TEST(Stdout, WritesThroughCStdoutInOrder) {
  testing::internal::CaptureStdout();
  std::printf("a");
  Stdout() << "b" << 1;
  std::fputs("c", stdout);
  Stdout() << 'd' << std::flush;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab1cd");
  EXPECT_EQ(&Stdout(), &Stdout());
}

}  // namespace
}  // namespace korvatine::io
