/*
 * Runs the version command in a scratch directory and checks that it exits with 0 and prints its
 * heading, application and build time labels.
 */
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

TEST(E2E, VersionPrintsAndSucceeds) {
  Scratch s;
  RunResult r = s.korvatine({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("== VERSION =="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nApplication:\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nBuild Time :\t"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
