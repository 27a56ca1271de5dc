/*
 * Checks the Go-compatible duration, date, layout and time zone code by comparing its results with
 * fixed strings and numbers. Durations are plain nanosecond counts, so the expected values are
 * built from unit constants. Dates are built in a zone and then read back through layouts, and
 * parsing runs the other way, from text to a Time or an error whose full text is compared. The
 * last test reads the machine's zone database and is skipped where Europe/Berlin can't be loaded.
 */
#include "lib/sprig/gotime.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvatine::sprig::gotime {
namespace {

TEST(GoTime, DurationStringsAsGoPrintsThem) {
  struct Case {
    Duration d;
    std::string want;
  };
  // Below one second a value is printed in a single smaller unit with a fraction; from one second
  // up, leading zero units are dropped but inner ones stay, as in 8m0.000000001s. The two limit
  // rows matter because the magnitude of the minimum is one more than the maximum, so it can't be
  // negated as a signed 64-bit number.
  std::vector<Case> cases = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {2200 * kMicrosecond, "2.2ms"},
      {3300 * kMillisecond, "3.3s"},
      {4 * kMinute + 5 * kSecond, "4m5s"},
      {4 * kMinute + 5001 * kMillisecond, "4m5.001s"},
      {5 * kHour + 6 * kMinute + 7001 * kMillisecond, "5h6m7.001s"},
      {8 * kMinute + 1, "8m0.000000001s"},
      {std::numeric_limits<Duration>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<Duration>::min(), "-2562047h47m16.854775808s"},
      {-90 * kSecond, "-1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationString(c.d), c.want) << c.d;
}

TEST(GoTime, ParseDurationAcceptsGoSyntax) {
  EXPECT_EQ(*parseDuration("1.5h"), 90 * kMinute);
  EXPECT_EQ(*parseDuration(".5s"), 500 * kMillisecond);
  EXPECT_EQ(*parseDuration("-1m"), -kMinute);
  EXPECT_EQ(*parseDuration("+0"), 0);
  EXPECT_EQ(*parseDuration("1h2m3s4ms5us6ns"), kHour + 2 * kMinute + 3 * kSecond + 4 * kMillisecond + 5 * kMicrosecond + 6);
  EXPECT_EQ(*parseDuration("1\u00b5s"), kMicrosecond);
  struct Bad {
    std::string in, err;
  };
  // The last row is one above the largest signed 64-bit value, so it must be refused and not wrap
  // round.
  for (const auto& b : std::vector<Bad>{
           {"", "time: invalid duration \"\""},
           {"3", "time: missing unit in duration \"3\""},
           {"1x", "time: unknown unit \"x\" in duration \"1x\""},
           {".s", "time: invalid duration \".s\""},
           {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
       }) {
    auto r = parseDuration(b.in);
    // Stops the test on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(r.has_value()) << b.in;
    EXPECT_EQ(r.error().message(), b.err);
  }
  // Halves round away from zero in both directions: 1.5s gives 2s and -1.5s gives -2s, while
  // 1.499s falls to 1s.
  EXPECT_EQ(roundDuration(1500 * kMillisecond, kSecond), 2 * kSecond);
  EXPECT_EQ(roundDuration(-1500 * kMillisecond, kSecond), -2 * kSecond);
  EXPECT_EQ(roundDuration(1499 * kMillisecond, kSecond), kSecond);
}

TEST(GoTime, DatesNormaliseAndFormat) {
  Time t = Time::date(2024, 13, 1, 0, 0, 0, 0, utc());
  EXPECT_EQ(t.format("2006-01-02"), "2025-01-01");
  // February 30 becomes March 2, and 25:61 is 26:01, which carries one more day to March 3 at
  // 02:01.
  EXPECT_EQ(Time::date(2023, 2, 30, 25, 61, 0, 0, utc()).format("2006-01-02 15:04"), "2023-03-03 02:01");
  Time x = Time::date(2009, 11, 10, 23, 4, 5, 120000000, utc());
  EXPECT_EQ(x.format("Monday, January 2 2006 3:04:05.000 PM -07:00 MST"), "Tuesday, November 10 2009 11:04:05.120 PM +00:00 UTC");
  // Nines drop trailing zeros and zeros keep them, so 120 ms gives .12 for .999. The comma is kept
  // as the separator, and November 10 is day 314 of 2009.
  EXPECT_EQ(x.format("06 1 2 _2 __2 002 .999 .9 ,00"), "09 11 10 10 314 314 .12 .1 ,12");
  EXPECT_EQ(x.format(kRFC3339), "2009-11-10T23:04:05Z");
  // A zone without a name prints its offset where the layout asks for the abbreviation.
  EXPECT_EQ(x.in(fixedZone("", -5 * 3600 - 1800)).format("Z07:00 -0700 -07 MST"), "-05:30 -0530 -05 -0530");
  EXPECT_EQ(Time::date(-1, 1, 1, 0, 0, 0, 0, utc()).format("2006"), "-0001");
  EXPECT_EQ(Time(-62135596800, 0, utc()).string(), "0001-01-01 00:00:00 +0000 UTC");
}

TEST(GoTime, ParseLayoutsAndErrors) {
  auto t = parseInLocation("Jan 2, 2006 at 3:04pm (MST)", "Feb 3, 2013 at 7:54pm (PST)", utc(), utc());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  // The abbreviation from the text survives and the wall clock isn't shifted, although the zone
  // passed in is UTC.
  EXPECT_EQ(t->format("2006-01-02 15:04 MST"), "2013-02-03 19:54 PST");
  auto z = parseInLocation(kRFC3339Nano, "2006-01-02T15:04:05.999999999-07:00", utc(), utc());
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->unix(), 1136239445);
  EXPECT_EQ(z->nanosecond(), 999999999);
  // A fraction directly after the seconds is accepted even though the layout has none.
  auto frac = parseInLocation("15:04:05", "10:11:12.5", utc(), utc());
  EXPECT_EQ(frac->nanosecond(), 500000000);
  // Day 60 of a leap year is 31 + 29, the last day of February.
  auto yday = parseInLocation("2006 002", "2024 060", utc(), utc());
  EXPECT_EQ(yday->format("01-02"), "02-29");
  struct Bad {
    std::string layout, value, err;
  };
  for (const auto& b : std::vector<Bad>{
           {"2006-01-02", "2021-02-30", "parsing time \"2021-02-30\": day out of range"},
           {"15:04", "25:00", "parsing time \"25:00\": hour out of range"},
           {"2006-01-02", "2021-01-02 extra", "parsing time \"2021-01-02 extra\": extra text: \" extra\""},
           {"Jan 2", "Foo 2", "parsing time \"Foo 2\" as \"Jan 2\": cannot parse \"Foo 2\" as \"Jan\""},
       }) {
    auto r = parseInLocation(b.layout, b.value, utc(), utc());
    ASSERT_FALSE(r.has_value()) << b.value;
    EXPECT_EQ(r.error().message(), b.err);
  }
}

TEST(GoTime, ZoneInfoWithRulesBeyondItsTable) {
  auto berlin = loadLocation("Europe/Berlin", nullptr);
  if (!berlin) GTEST_SKIP() << "no zoneinfo on this machine";
  // Summer and winter, in the table and far beyond it (from the POSIX rule at its end).
  for (auto [year, month, want] : std::vector<std::tuple<int, int, std::string>>{
           {2021, 7, "+0200 CEST"}, {2021, 1, "+0100 CET"}, {2150, 7, "+0200 CEST"}, {2150, 12, "+0100 CET"}}) {
    Time t = Time::date(year, month, 15, 12, 0, 0, 0, utc()).in(*berlin);
    EXPECT_EQ(t.format("-0700 MST"), want) << year << "-" << month;
  }
  // Local wall time in a zone converts back to the right instant.
  Time local = Time::date(2021, 3, 28, 3, 30, 0, 0, *berlin);
  // Clocks in Berlin jumped from 02:00 to 03:00 that morning, so 03:30 is already at +02:00 and
  // means 01:30 UTC.
  EXPECT_EQ(local.in(utc()).format("15:04"), "01:30");
  EXPECT_FALSE(loadLocation("../etc/passwd", nullptr).has_value());
  EXPECT_EQ(loadLocation("No/Such_Zone", nullptr).error().message(), "unknown time zone No/Such_Zone");
}

}  // namespace
}  // namespace korvatine::sprig::gotime
