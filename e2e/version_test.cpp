#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

TEST(E2E, VersionPrintsAndSucceeds) {
  Scratch s;
  RunResult r = s.korvatine({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("korvatine"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
