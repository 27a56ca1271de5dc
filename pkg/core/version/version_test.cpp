/*
 * Checks the version comparison with a table of accepted pairs, the exact error texts for
 * unparsable input, and the warning of a development build. The warning is tied to a flag that
 * lasts for the whole process, so the last test holds only while no earlier call passes an empty
 * binary version.
 */
#include "pkg/core/version/version.hpp"

#include <gtest/gtest.h>

#include "buildinfo.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::version {
namespace {

TEST(CoreVersionTest, VersionIsTheBuildVersion) { EXPECT_EQ(Version, KORVATINE_VERSION); }

TEST(CoreVersionTest, IsGreaterThan) {
  struct Case {
    const char* binary;
    const char* manifest;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.3", "", true},  // no manifest version: 0.0.0
           {"0.0.0", "", true},
           {"1.2.3", "1.2.3", true},
           {"v1.2.3", "1.2.3", true},
           {"1.2.3", "1.2.2", true},
           {"1.2.3", "1.2.4", false},
           {"1.2.3", "2", false},
           {"1.2", "1.2.0", true},
           {"2.0.0", "v1.9", true},
           // The program's pre-release and build parts do not count.
           {"1.2.3-rc.1", "1.2.3", true},
           {"1.2.3+abc", "1.2.3", true},
           {"1.2.3-rc.1", "1.2.4-alpha", false},
           {"1.2.3", "1.2.3-rc.1", true},
       }) {
    // An error stops the test here, before the result is dereferenced; a wrong answer is only
    // recorded, so the remaining rows still run.
    auto r = IsGreaterThan(c.binary, c.manifest);
    ASSERT_TRUE(r) << c.binary << " vs " << c.manifest << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.binary << " vs " << c.manifest;
  }
}

// Each call has one bad side, and the error quotes that side as it was passed in.
TEST(CoreVersionTest, UnparsableVersions) {
  auto m = IsGreaterThan("1.2.3", "latest");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "can't parse Korvatine manifest version \"latest\" - \"Invalid Semantic Version\"");
  auto b = IsGreaterThan("dev-build", "1.0.0");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "can't parse Korvatine binary version \"dev-build\" - \"Invalid Semantic Version\"");
}

TEST(CoreVersionTest, DevelopmentBuildWarnsOnce) {
  log::ScopedLogCapture out(log::LevelInfo);
  auto first = IsGreaterThan("", "99.0.0");
  std::string afterFirst = out.str();
  // This manifest text could not be parsed, yet the call succeeds, because an empty binary version
  // is answered before any parsing.
  auto second = IsGreaterThan("", "not even a version");
  std::string afterSecond = out.str();

  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  // Nothing else in this program asks with an empty version, so the first
  // call here is the first of the process.
  EXPECT_EQ(afterFirst,
            "WARNING: Korvatine binary version is unset. This means you are using a development version that ignores "
            "manifest version constraint.\n");
  // The capture accumulates, so unchanged text means the second call logged nothing.
  EXPECT_EQ(afterSecond, afterFirst);
}

}  // namespace
}  // namespace korvatine::core::version
