/*
 * Pins the behaviour of Time and its parser to literal results: Unix seconds, formatted text and
 * whole error messages. Inputs are fixed moments, so no result depends on when the tests run. The
 * first tests share one reference moment whose month, day, hour, minute, second, year and offset
 * are all different numbers, so a layout element that reads the wrong field shows up in the
 * output. Parsed values are formatted again before they are compared, which means a fault in
 * Format can also fail the parsing tests.
 */
#include "lib/timefmt/time.hpp"

#include <gtest/gtest.h>

namespace korvatine::timefmt {
namespace {

// The reference moment in its own zone, with a fraction.
Time reference() { return Time::Date(2006, 1, 2, 15, 4, 5, 123456700, -7 * 3600, "MST"); }

TEST(TimeTest, CalendarFields) {
  Time t = reference();
  // Unix seconds count in UTC: 15:04:05 at seven hours west is 22:04:05 UTC, which is also why the
  // UTC hour below is 22.
  EXPECT_EQ(t.Unix(), 1136239445);
  EXPECT_EQ(t.Year(), 2006);
  EXPECT_EQ(t.Month(), 1);
  EXPECT_EQ(t.Day(), 2);
  EXPECT_EQ(t.Hour(), 15);
  EXPECT_EQ(t.Minute(), 4);
  EXPECT_EQ(t.Second(), 5);
  EXPECT_EQ(t.Weekday(), 1);
  EXPECT_EQ(t.YearDay(), 2);
  EXPECT_EQ(t.UTC().Hour(), 22);
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Time::Unix(0).String(), "1970-01-01 00:00:00 +0000 UTC");
  // A moment before 1970 has to round down to the earlier day. Dividing -1 by 86400 towards zero
  // would land on January 1 instead.
  EXPECT_EQ(Time::Unix(-1).String(), "1969-12-31 23:59:59 +0000 UTC");
  EXPECT_EQ(Time::Date(2023, 13, 1, 0, 0, 0).Format(DateOnly), "2024-01-01");
  // Day 0 is the day before the first of the month, so March 0 gives February 29 in the leap year
  // 2024.
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0).Format(DateOnly), "2024-02-29");
  EXPECT_EQ(Time::Date(2024, 12, 31, 0, 0, 0).YearDay(), 366);
}

TEST(TimeTest, Format) {
  // The fraction .123456700 ends in two zeros, which separates the two fraction styles: zeros in a
  // layout keep the full width (.123456700), nines drop trailing zeros (.1234567).
  Time t = reference();
  struct Case {
    std::string_view layout;
    const char* out;
  };
  // Several rows mix elements with text that merely resembles them. In "_2006" the underscore is
  // text before the year and not a padded day, and in "2006.01" the ".01" is a dot and the month,
  // not a fraction.
  for (const Case& c : std::vector<Case>{
           {Layout, "01/02 03:04:05PM '06 -0700"},
           {ANSIC, "Mon Jan  2 15:04:05 2006"},
           {UnixDate, "Mon Jan  2 15:04:05 MST 2006"},
           {RubyDate, "Mon Jan 02 15:04:05 -0700 2006"},
           {RFC822, "02 Jan 06 15:04 MST"},
           {RFC850, "Monday, 02-Jan-06 15:04:05 MST"},
           {RFC1123Z, "Mon, 02 Jan 2006 15:04:05 -0700"},
           {RFC3339, "2006-01-02T15:04:05-07:00"},
           {RFC3339Nano, "2006-01-02T15:04:05.1234567-07:00"},
           {Kitchen, "3:04PM"},
           {StampMilli, "Jan  2 15:04:05.123"},
           {StampNano, "Jan  2 15:04:05.123456700"},
           {DateTime, "2006-01-02 15:04:05"},
           {"January Monday 1 2 _2 002 __2 3 03 4 5 pm", "January Monday 1 2  2 002   2 3 03 4 5 pm"},
           {"-07 -07:00:00 -070000 Z07 Z0700 Z07:00:00", "-07 -07:00:00 -070000 -07 -0700 -07:00:00"},
           {"15:04:05,000 .99 .9999999999", "15:04:05,123 .12 .1234567"},
           {"Janx Monx Jan", "Janx Monx Jan"},  // "Jan" followed by a lower-case letter is text
           {"_2006", "_2006"},
           {"2006.01", "2006.01"},
           {"05.00x", "05.12x"},
           {"05.001", "05.001"},  // a run of digits other than the fraction's is text
       }) {
    EXPECT_EQ(t.Format(c.layout), c.out) << c.layout;
  }
  Time utc = Time::Date(2024, 7, 9, 0, 5, 9, 0);
  // With zero nanoseconds the nines drop the decimal point too, and Z07:00 writes a bare Z at
  // offset zero.
  EXPECT_EQ(utc.Format(RFC3339Nano), "2024-07-09T00:05:09Z");
  EXPECT_EQ(utc.Format(UnixDate), "Tue Jul  9 00:05:09 UTC 2024");
  // Hour 0 reads as 12 AM on a twelve-hour clock.
  EXPECT_EQ(utc.Format("3:04 PM"), "12:05 AM");
  // A zone with an empty name prints its offset where MST stands, and -07 leaves the 30 minutes
  // out.
  EXPECT_EQ(utc.In(5 * 3600 + 30 * 60, "").Format("MST Z07:00 -07"), "+0530 +05:30 +05");
  // The sign comes on top of four padded digits, while the two-digit year carries no sign.
  EXPECT_EQ(Time::Date(-5, 1, 1, 0, 0, 0).Format("2006 06"), "-0005 05");
  EXPECT_EQ(Time::Date(12345, 1, 1, 0, 0, 0).Format("2006"), "12345");
}

TEST(TimeTest, ParseRoundTrips) {
  Time t = reference();
  for (std::string_view layout : {ANSIC, UnixDate, RubyDate, RFC850, RFC1123, RFC1123Z, RFC3339, RFC3339Nano,
                                  DateTime, StampNano, std::string_view("2006-01-02T15:04:05.000000000Z0700")}) {
    auto back = Parse(layout, t.Format(layout));
    ASSERT_TRUE(back) << layout << ": " << back.error().message();
    // Text is compared, not moments, because some layouts lose information. ANSIC has no zone, so
    // its 15:04:05 comes back as UTC, seven hours away from t, yet formats the same.
    EXPECT_EQ(back->Format(layout), t.Format(layout)) << layout;
  }
  auto p = Parse(RFC3339Nano, "2006-01-02T15:04:05.1234567-07:00");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Equal(t));
  EXPECT_EQ(p->Offset(), -7 * 3600);
  // A numeric offset brings no abbreviation, so the name stays empty.
  EXPECT_EQ(p->Zone(), "");
}

TEST(TimeTest, ParseValues) {
  struct Case {
    std::string_view layout;
    const char* value;
    const char* utc;  // the moment in RFC 3339 (UTC), with nanoseconds
  };
  // The rows cover the points where a value needs interpreting. Two-digit years turn at 69: 68 is
  // 2068 and 69 is 1969. Day 60 is February 29 in 2024 (31 + 29) but March 1 in 2023. GMT+2 moves
  // the moment by two hours, whereas CET moves it by none. Fields missing from the layout become
  // year 0, January 1 and midnight.
  for (const Case& c : std::vector<Case>{
           {DateOnly, "2024-02-29", "2024-02-29T00:00:00Z"},
           {RFC3339, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
           {RFC3339, "2024-01-02T03:04:05.25+01:00", "2024-01-02T02:04:05.25Z"},  // fraction not in the layout
           {RFC3339, "2024-01-02T03:04:05,5Z", "2024-01-02T03:04:05.5Z"},
           {"2006-01-02 15:04:05.000", "2024-01-02 03:04:05.120", "2024-01-02T03:04:05.12Z"},
           {"2006-01-02 15:04:05.999", "2024-01-02 03:04:05", "2024-01-02T03:04:05Z"},
           {"Jan _2 2006", "feb  3 2021", "2021-02-03T00:00:00Z"},
           {"January 2, 2006", "MARCH 10, 2020", "2020-03-10T00:00:00Z"},
           {"Mon, 02 Jan 06 3:04PM", "Tue, 05 Mar 24 12:30AM", "2024-03-05T00:30:00Z"},
           {"02 Jan 06 3:04pm", "05 Mar 68 1:30pm", "2068-03-05T13:30:00Z"},
           {"02 Jan 06", "05 Mar 69", "1969-03-05T00:00:00Z"},
           {"2006 002", "2024 060", "2024-02-29T00:00:00Z"},
           {"2006 __2", "2023  60", "2023-03-01T00:00:00Z"},
           {"2006-01-02 MST", "2024-01-02 UTC", "2024-01-02T00:00:00Z"},
           {"2006-01-02 MST", "2024-01-02 CET", "2024-01-02T00:00:00Z"},
           {"2006-01-02 MST", "2024-01-02 GMT+2", "2024-01-01T22:00:00Z"},
           {"2006-01-02 -0700", "2024-01-02 +0000", "2024-01-02T00:00:00Z"},
           {"2006-01-02 -07", "2024-01-02 -03", "2024-01-02T03:00:00Z"},
           {"2006-01-02 Z070000", "2024-01-02 +010203", "2024-01-01T22:57:57Z"},
           {"2006  01", "2024 01", "2024-01-01T00:00:00Z"},  // blanks match any run of blanks
           {"15:04", "23:59", "0000-01-01T23:59:00Z"},
       }) {
    auto p = Parse(c.layout, c.value);
    ASSERT_TRUE(p) << c.layout << " / " << c.value << ": " << p.error().message();
    // The parsed time keeps the offset it was written with, so it is turned to UTC first and the
    // moment itself is compared.
    EXPECT_EQ(p->UTC().Format(RFC3339Nano), c.utc) << c.layout << " / " << c.value;
  }
  auto cet = Parse(UnixDate, "Mon Jan  2 15:04:05 CET 2006");
  ASSERT_TRUE(cet);
  EXPECT_EQ(cet->Zone(), "CET");
  EXPECT_EQ(cet->Format(UnixDate), "Mon Jan  2 15:04:05 CET 2006");
  auto off = Parse("2006-01-02 -0700", "2024-01-02 +0530");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->Format("2006-01-02 -0700"), "2024-01-02 +0530");
  EXPECT_EQ(off->Format("MST"), "+0530");
}

TEST(TimeTest, ParseErrors) {
  struct Case {
    std::string_view layout;
    const char* value;
    const char* message;
  };
  // Messages take two forms. Text that does not fit names the layout, the rest of the value and
  // the element that failed; a number out of range, or text left over, names just the value. Day
  // 001 with month 02 fails because day 1 lies in January.
  for (const Case& c : std::vector<Case>{
           {DateOnly, "not-a-date", "parsing time \"not-a-date\" as \"2006-01-02\": cannot parse \"not-a-date\" as \"2006\""},
           {DateOnly, "2024/01/02", "parsing time \"2024/01/02\" as \"2006-01-02\": cannot parse \"/01/02\" as \"-\""},
           {DateOnly, "2024-13-02", "parsing time \"2024-13-02\": month out of range"},
           {DateOnly, "2023-02-29", "parsing time \"2023-02-29\": day out of range"},
           {DateOnly, "2024-01-02x", "parsing time \"2024-01-02x\": extra text: \"x\""},
           {DateOnly, "2024-1-02", "parsing time \"2024-1-02\" as \"2006-01-02\": cannot parse \"1-02\" as \"01\""},
           {RFC3339, "2024-01-02T25:00:00Z", "parsing time \"2024-01-02T25:00:00Z\": hour out of range"},
           {RFC3339, "2024-01-02T10:60:00Z", "parsing time \"2024-01-02T10:60:00Z\": minute out of range"},
           {RFC3339, "2024-01-02T10:00:00", "parsing time \"2024-01-02T10:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
           {"Jan 2006", "Foo 2006", "parsing time \"Foo 2006\" as \"Jan 2006\": cannot parse \"Foo 2006\" as \"Jan\""},
           {"2006 002", "2023 366", "parsing time \"2023 366\": day-of-year out of range"},
           {"2006-01 002", "2024-02 001", "parsing time \"2024-02 001\": day-of-year does not match month"},
           {"2006-01-02 MST", "2024-01-02 cet", "parsing time \"2024-01-02 cet\" as \"2006-01-02 MST\": cannot parse \"cet\" as \"MST\""},
           {"", "x", "parsing time \"x\": extra text: \"x\""},
       }) {
    auto p = Parse(c.layout, c.value);
    // Stops the test here on success, since the next line reads the error.
    ASSERT_FALSE(p) << c.layout << " / " << c.value;
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST(TimeTest, Arithmetic) {
  Time a = Time::Date(2024, 1, 1, 0, 0, 0);
  Time b = a.Add(36 * Hour + 500 * Millisecond);
  EXPECT_EQ(b.Format(RFC3339Nano), "2024-01-02T12:00:00.5Z");
  EXPECT_EQ(b.Sub(a), 36 * Hour + 500 * Millisecond);
  EXPECT_EQ(a.Sub(b), -(36 * Hour + 500 * Millisecond));
  // Going below zero nanoseconds borrows a second: the second drops by one and the nanoseconds
  // become 999999999.
  EXPECT_EQ(a.Add(-Nanosecond).Format(RFC3339Nano), "2023-12-31T23:59:59.999999999Z");
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_TRUE(a.Equal(a.In(3600, "X")));
  // Year 1 lies 62135596800 seconds before 1970, too far for a Duration, so the difference stops
  // at the minimum instead of wrapping round.
  EXPECT_EQ(Time().Sub(Time::Unix(0)), Duration::min());
  EXPECT_EQ(Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::seconds(90))).Unix(), 90);
}

TEST(TimeTest, DatesInALocationNormaliseAndFormat) {
  Time t = Time::Date(2024, 13, 1, 0, 0, 0, 0, UTCZone());
  EXPECT_EQ(t.Format("2006-01-02"), "2025-01-01");
  // 61 minutes carry one hour and leave 1; 26 hours carry one day and leave 2; February 30 is
  // March 2, and the carried day makes it March 3.
  EXPECT_EQ(Time::Date(2023, 2, 30, 25, 61, 0, 0, UTCZone()).Format("2006-01-02 15:04"), "2023-03-03 02:01");
  Time x = Time::Date(2009, 11, 10, 23, 4, 5, 120000000, UTCZone());
  EXPECT_EQ(x.Format("Monday, January 2 2006 3:04:05.000 PM -07:00 MST"), "Tuesday, November 10 2009 11:04:05.120 PM +00:00 UTC");
  // November 10 is day 314 of 2009: 304 days up to the end of October plus 10.
  EXPECT_EQ(x.Format("06 1 2 _2 __2 002 .999 .9 ,00"), "09 11 10 10 314 314 .12 .1 ,12");
  EXPECT_EQ(x.Format(RFC3339), "2009-11-10T23:04:05Z");
  EXPECT_EQ(x.In(FixedZone("", -5 * 3600 - 1800)).Format("Z07:00 -0700 -07 MST"), "-05:30 -0530 -05 -0530");
  EXPECT_EQ(Time::Date(-1, 1, 1, 0, 0, 0, 0, UTCZone()).Format("2006"), "-0001");
  EXPECT_EQ(Time::Unix(-62135596800, 0).String(), "0001-01-01 00:00:00 +0000 UTC");
}

TEST(TimeTest, ParseInLocationLayoutsAndErrors) {
  auto t = ParseInLocation("Jan 2, 2006 at 3:04pm (MST)", "Feb 3, 2013 at 7:54pm (PST)", UTCZone());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  // PST is not a zone of the given location, so the clock reading stays 19:54 and the abbreviation
  // is kept as the name.
  EXPECT_EQ(t->Format("2006-01-02 15:04 MST"), "2013-02-03 19:54 PST");
  auto z = ParseInLocation(RFC3339Nano, "2006-01-02T15:04:05.999999999-07:00", UTCZone());
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->Unix(), 1136239445);
  EXPECT_EQ(z->Nanosecond(), 999999999);
  // A fraction directly after the seconds is accepted although the layout has none; .5 is read as
  // 500000000 nanoseconds.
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

}  // namespace
}  // namespace korvatine::timefmt
