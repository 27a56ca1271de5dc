#include "lib/timefmt/location.hpp"

#include <gtest/gtest.h>

#include "lib/timefmt/time.hpp"

namespace korvatine::timefmt {
namespace {

TEST(LocationTest, ZoneInfoWithRulesBeyondItsTable) {
  auto berlin = LoadLocation("Europe/Berlin", nullptr);
  if (!berlin) GTEST_SKIP() << "no zoneinfo on this machine";
  // Summer and winter, in the table and far beyond it (from the POSIX rule at its end).
  for (auto [year, month, want] : std::vector<std::tuple<int, int, std::string>>{
           {2021, 7, "+0200 CEST"}, {2021, 1, "+0100 CET"}, {2150, 7, "+0200 CEST"}, {2150, 12, "+0100 CET"}}) {
    Time t = Time::Date(year, month, 15, 12, 0, 0, 0, UTCZone()).In(*berlin);
    EXPECT_EQ(t.Format("-0700 MST"), want) << year << "-" << month;
  }
  // Local wall time in a zone converts back to the right instant.
  Time local = Time::Date(2021, 3, 28, 3, 30, 0, 0, *berlin);
  EXPECT_EQ(local.In(UTCZone()).Format("15:04"), "01:30");
  // Names are looked up below the zoneinfo directories, never as paths.
  for (const char* bad : {"../etc/passwd", "Europe/../../etc/passwd", "/etc/localtime", "\\etc"})
    EXPECT_EQ(LoadLocation(bad, nullptr).error().message(), "time: invalid location name") << bad;
  EXPECT_EQ(LoadLocation("No/Such_Zone", nullptr).error().message(), "unknown time zone No/Such_Zone");
}

TEST(LocationTest, ParseInANamedZone) {
  auto berlin = LoadLocation("Europe/Berlin");
  if (!berlin) GTEST_SKIP() << "no zoneinfo on this machine";
  // No zone in the value: a wall reading in the location, summer time included.
  auto plain = ParseInLocation(DateTime, "2021-07-01 12:00:00", *berlin);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->UTC().Format(DateTime), "2021-07-01 10:00:00");
  EXPECT_EQ(plain->Location()->Name(), "Europe/Berlin");
  // An abbreviation or offset the zone uses then keeps the location; another one is a fixed zone.
  auto named = ParseInLocation("2006-01-02 15:04 MST", "2021-01-01 12:00 CET", *berlin);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->UTC().Format("15:04"), "11:00");
  EXPECT_EQ(named->Location()->Name(), "Europe/Berlin");
  auto offset = ParseInLocation("2006-01-02 15:04 -0700", "2021-01-01 12:00 +0530", *berlin);
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->Location()->Name(), "");
  EXPECT_EQ(offset->Format("15:04 -0700"), "12:00 +0530");
  // A time moved into the zone shows its offset of that day.
  EXPECT_EQ(named->Add(180 * 24 * Hour).Format("-0700 MST"), "+0200 CEST");
}

}  // namespace
}  // namespace korvatine::timefmt
