#include "lib/timefmt/location.hpp"
#include "lib/timefmt/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvatine::timefmt {
namespace {

TEST(GoTimeTest, DurationStringsAsGoPrintsThem) {
  struct Case {
    Duration d;
    std::string want;
  };
  std::vector<Case> cases = {
      {Duration(0), "0s"},
      {Duration(1), "1ns"},
      {Duration(1100), "1.1\u00b5s"},
      {2200 * Microsecond, "2.2ms"},
      {3300 * Millisecond, "3.3s"},
      {4 * Minute + 5 * Second, "4m5s"},
      {4 * Minute + 5001 * Millisecond, "4m5.001s"},
      {5 * Hour + 6 * Minute + 7001 * Millisecond, "5h6m7.001s"},
      {8 * Minute + Duration(1), "8m0.000000001s"},
      {Duration::max(), "2562047h47m16.854775807s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
      {-90 * Second, "-1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(GoTimeTest, ParseDurationAcceptsGoSyntax) {
  EXPECT_EQ(*ParseDuration("1.5h"), 90 * Minute);
  EXPECT_EQ(*ParseDuration(".5s"), 500 * Millisecond);
  EXPECT_EQ(*ParseDuration("-1m"), -Minute);
  EXPECT_EQ(*ParseDuration("+0"), Duration(0));
  EXPECT_EQ(*ParseDuration("1h2m3s4ms5us6ns"), Hour + 2 * Minute + 3 * Second + 4 * Millisecond + 5 * Microsecond + Duration(6));
  EXPECT_EQ(*ParseDuration("1\u00b5s"), Microsecond);
  struct Bad {
    std::string in, err;
  };
  for (const auto& b : std::vector<Bad>{
           {"", "time: invalid duration \"\""},
           {"3", "time: missing unit in duration \"3\""},
           {"1x", "time: unknown unit \"x\" in duration \"1x\""},
           {".s", "time: invalid duration \".s\""},
           {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
       }) {
    auto r = ParseDuration(b.in);
    ASSERT_FALSE(r.has_value()) << b.in;
    EXPECT_EQ(r.error().message(), b.err);
  }
  EXPECT_EQ(RoundDuration(1500 * Millisecond, Second), 2 * Second);
  EXPECT_EQ(RoundDuration(-1500 * Millisecond, Second), -2 * Second);
  EXPECT_EQ(RoundDuration(1499 * Millisecond, Second), Second);
}

TEST(GoTimeTest, DatesNormaliseAndFormat) {
  Time t = Time::Date(2024, 13, 1, 0, 0, 0, 0, UTCZone());
  EXPECT_EQ(t.Format("2006-01-02"), "2025-01-01");
  EXPECT_EQ(Time::Date(2023, 2, 30, 25, 61, 0, 0, UTCZone()).Format("2006-01-02 15:04"), "2023-03-03 02:01");
  Time x = Time::Date(2009, 11, 10, 23, 4, 5, 120000000, UTCZone());
  EXPECT_EQ(x.Format("Monday, January 2 2006 3:04:05.000 PM -07:00 MST"), "Tuesday, November 10 2009 11:04:05.120 PM +00:00 UTC");
  EXPECT_EQ(x.Format("06 1 2 _2 __2 002 .999 .9 ,00"), "09 11 10 10 314 314 .12 .1 ,12");
  EXPECT_EQ(x.Format(RFC3339), "2009-11-10T23:04:05Z");
  EXPECT_EQ(x.In(FixedZone("", -5 * 3600 - 1800)).Format("Z07:00 -0700 -07 MST"), "-05:30 -0530 -05 -0530");
  EXPECT_EQ(Time::Date(-1, 1, 1, 0, 0, 0, 0, UTCZone()).Format("2006"), "-0001");
  EXPECT_EQ(Time::Unix(-62135596800, 0).String(), "0001-01-01 00:00:00 +0000 UTC");
}

TEST(GoTimeTest, ParseLayoutsAndErrors) {
  auto t = ParseInLocation("Jan 2, 2006 at 3:04pm (MST)", "Feb 3, 2013 at 7:54pm (PST)", UTCZone());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->Format("2006-01-02 15:04 MST"), "2013-02-03 19:54 PST");
  auto z = ParseInLocation(RFC3339Nano, "2006-01-02T15:04:05.999999999-07:00", UTCZone());
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->Unix(), 1136239445);
  EXPECT_EQ(z->Nanosecond(), 999999999);
  auto frac = ParseInLocation("15:04:05", "10:11:12.5", UTCZone());
  EXPECT_EQ(frac->Nanosecond(), 500000000);
  auto yday = ParseInLocation("2006 002", "2024 060", UTCZone());
  EXPECT_EQ(yday->Format("01-02"), "02-29");
  struct Bad {
    std::string layout, value, err;
  };
  for (const auto& b : std::vector<Bad>{
           {"2006-01-02", "2021-02-30", "parsing time \"2021-02-30\": day out of range"},
           {"15:04", "25:00", "parsing time \"25:00\": hour out of range"},
           {"2006-01-02", "2021-01-02 extra", "parsing time \"2021-01-02 extra\": extra text: \" extra\""},
           {"Jan 2", "Foo 2", "parsing time \"Foo 2\" as \"Jan 2\": cannot parse \"Foo 2\" as \"Jan\""},
       }) {
    auto r = ParseInLocation(b.layout, b.value, UTCZone());
    ASSERT_FALSE(r.has_value()) << b.value;
    EXPECT_EQ(r.error().message(), b.err);
  }
}

TEST(GoTimeTest, ZoneInfoWithRulesBeyondItsTable) {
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

TEST(GoTimeTest, ParseInANamedZone) {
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
