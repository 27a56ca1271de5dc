/*
 * Pins down the duration texts in both directions, and the rounding, with tables of inputs and
 * expected results. Successful parses are compared as nanosecond counts and failures by their
 * whole message, so a change of wording breaks the tests as surely as a change of value. The two
 * ends of the 64-bit range appear in parsing and in formatting, since the negative end reaches one
 * nanosecond further than the positive one.
 */
#include "lib/timefmt/duration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvatine::timefmt {
namespace {

TEST(DurationTest, Parse) {
  struct Case {
    const char* in;
    std::int64_t ns;
  };
  // A leading minus covers the whole text, so "-2m3.5ms" is minus the sum of both parts. The micro
  // unit is accepted in three spellings: "us" and two different Unicode letters before the "s".
  // The last two rows are the largest and the smallest count that fit.
  for (const Case& c : std::vector<Case>{
           {"0", 0},
           {"-0", 0},
           {"1h30m", 90LL * 60 * 1000000000},
           {"1.5s", 1500000000},
           {"36h", 36LL * 3600 * 1000000000},
           {"90m", 90LL * 60 * 1000000000},
           {"+5s", 5000000000},
           {"-2m3.5ms", -(120LL * 1000000000 + 3500000)},
           {"300us", 300000},
           {"300\xC2\xB5s", 300000},
           {"300\xCE\xBCs", 300000},
           {"1ns", 1},
           {".5h", 1800LL * 1000000000},
           {"1.h", 3600LL * 1000000000},
           {"0.000000001s", 1},
           {"1.0000000009s", 1000000000},  // digits below a nanosecond are dropped
           {"2562047h47m16.854775807s", 9223372036854775807LL},
           {"-2562047h47m16.854775808s", -9223372036854775807LL - 1},
       }) {
    auto d = ParseDuration(c.in);
    // The assertion must come before the dereference below, because a failed result holds no
    // duration; it also prints the error.
    ASSERT_TRUE(d) << c.in << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.ns) << c.in;
  }
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    const char* in;
    const char* message;
  };
  // "1" lacks a unit while "-" and ".s" lack a number, and these give different messages.
  // "9223372036854775808ns" is one above the maximum. The last row shows that bytes outside ASCII
  // are quoted as hex escapes, both in the unit and in the full text.
  for (const Case& c : std::vector<Case>{
           {"", "time: invalid duration \"\""},
           {"-", "time: invalid duration \"-\""},
           {"1", "time: missing unit in duration \"1\""},
           {"1d", "time: unknown unit \"d\" in duration \"1d\""},
           {"1.5d", "time: unknown unit \"d\" in duration \"1.5d\""},
           {".s", "time: invalid duration \".s\""},
           {"s", "time: invalid duration \"s\""},
           {"1h 30m", "time: unknown unit \"h \" in duration \"1h 30m\""},
           {"3000000h", "time: invalid duration \"3000000h\""},
           {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
           {"1\xC3\xA9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
       }) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(DurationTest, Format) {
  struct Case {
    std::int64_t ns;
    const char* out;
  };
  // Zero has a form of its own, "0s". "3h0m0.000000001s" keeps its zero minutes, and 336 hours
  // stay hours because no larger unit exists.
  for (const Case& c : std::vector<Case>{
           {0, "0s"},
           {1, "1ns"},
           {1100, "1.1\xC2\xB5s"},
           {2200000, "2.2ms"},
           {1500000000, "1.5s"},
           {90LL * 60 * 1000000000, "1h30m0s"},
           {3LL * 3600 * 1000000000 + 1, "3h0m0.000000001s"},
           {-61LL * 1000000000, "-1m1s"},
           {336LL * 3600 * 1000000000, "336h0m0s"},
           {9223372036854775807LL, "2562047h47m16.854775807s"},
           {-9223372036854775807LL - 1, "-2562047h47m16.854775808s"},
       }) {
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.out) << c.ns;
  }
  // Printing and reading back give the same span.
  for (const char* s : {"1h30m0s", "1.5s", "2.2ms", "-1m1s"})
    EXPECT_EQ(FormatDuration(*ParseDuration(s)), s);
}

TEST(DurationTest, StringsAsGoPrintsThem) {
  struct Case {
    Duration d;
    std::string want;
  };
  // These rows build their values from the unit constants, so they also check the constants
  // against each other. In "-1m30s" the sign is written once, in front.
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

TEST(DurationTest, ParseAndRound) {
  EXPECT_EQ(*ParseDuration("1.5h"), 90 * Minute);
  EXPECT_EQ(*ParseDuration(".5s"), 500 * Millisecond);
  EXPECT_EQ(*ParseDuration("-1m"), -Minute);
  EXPECT_EQ(*ParseDuration("+0"), Duration(0));
  // Each unit occurs once with a different number, so a wrong factor or a skipped part would
  // change the sum.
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
  // Exactly half a second goes away from zero, up to 2s here and down to -2s on the next line.
  // With 1499ms the remainder doubled is 998, less than 1000, so the value goes down to 1s.
  EXPECT_EQ(RoundDuration(1500 * Millisecond, Second), 2 * Second);
  EXPECT_EQ(RoundDuration(-1500 * Millisecond, Second), -2 * Second);
  EXPECT_EQ(RoundDuration(1499 * Millisecond, Second), Second);
}

}  // namespace
}  // namespace korvatine::timefmt
