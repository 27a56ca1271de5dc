/*
 * Runs Windowed over a current, an undated and an old entry and checks which names survive the age
 * filter, and when an empty outcome is an error.
 */
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::utils::forgerefs {
namespace {

TEST(ForgeRefsWindow, UndatedAndOutsideEntriesAreLeftOut) {
  auto now = timefmt::Now();
  auto old = timefmt::Parse(timefmt::RFC3339, "2000-01-01T00:00:00Z");
  ASSERT_TRUE(old);
  std::vector<DatedName> entries = {{"new", now}, {"undated", {}}, {"old", *old}};
  auto all = Windowed(entries, {}, "tag", "tags", "o/r");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"new", "undated", "old"}));
  // A 30d bound keeps the entry from 2000; the undated one has no age to compare and drops out.
  auto aged = Windowed(entries, {"30d", ""}, "tag", "tags", "o/r");
  ASSERT_TRUE(aged);
  EXPECT_EQ(*aged, std::vector<std::string>{"old"});
  auto none = Windowed({{"new", now}}, {"30d", ""}, "branch", "branches", "o/r");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(core::age::ErrNoVersionMatchingAge));
  EXPECT_EQ(none.error().message(), "no version matching the age filter for the GitLab branches of o/r");
  // No entries to begin with is a success; the error means the filter removed them all.
  auto empty = Windowed({}, {"30d", ""}, "tag", "tags", "o/r");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace korvatine::plugins::utils::forgerefs
