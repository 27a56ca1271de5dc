/*
 * Covers age parsing, the window checks, the crawler's downgrade rules, the searches and the
 * manifest form of both specs. Ages are built backwards from one fixed moment that is passed in as
 * `now`, which lets the bounds be tested to the nanosecond; just a few checks read the real clock.
 * The fixture captures log output, because an invalid limit shows itself there and not in the
 * return value. Error texts are compared word for word, so changing a message in the parser means
 * changing it here too.
 */
#include "pkg/core/age/age.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::age {
namespace {

namespace log = core::log;
using timefmt::Duration;
using timefmt::Hour;
using timefmt::Time;

const Time kNow = Time::Date(2024, 6, 1, 12, 0, 0);
// A release time of the given age at kNow; a negative duration gives a release in the future.
Time ago(Duration d) { return kNow.Add(-d); }

class AgeTest : public log::CapturedLogTest {
 protected:
  AgeTest() : CapturedLogTest(log::LevelInfo) {}
};

TEST_F(AgeTest, ParseReleaseAge) {
  struct Case {
    const char* in;
    Duration want;
  };
  // Months and years are fixed lengths, 730 and 8760 hours, not calendar spans. Fractions work in
  // "1.5h" because that text goes to the duration parser, and "106751d" is the largest count of
  // days that fits.
  for (const Case& c : std::vector<Case>{
           {"7d", 7 * 24 * Hour},
           {" 7d ", 7 * 24 * Hour},
           {"2w", 336 * Hour},
           {"1mo", 730 * Hour},
           {"1y", 8760 * Hour},
           {"+3d", 72 * Hour},
           {"-1d", -24 * Hour},
           {"0d", Duration(0)},
           {"36h", 36 * Hour},
           {"90m", 90 * timefmt::Minute},
           {"5m", 5 * timefmt::Minute},
           {"5mo", 5 * 730 * Hour},
           {"1h30m", 90 * timefmt::Minute},
           {"1.5h", 90 * timefmt::Minute},
           {"106751d", 106751 * 24 * Hour},
       }) {
    auto d = parseReleaseAge(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().message();
    EXPECT_EQ(*d, c.want) << c.in;
  }
  struct Bad {
    const char* in;
    const char* message;
  };
  // The wording shows which step refused the text. "1 d" keeps its inner blank, since trimming
  // touches the ends only; the twenty nines already overflow the integer, while "106752d" is a
  // valid integer that is too long as a duration; "7days" ends in none of the four suffixes and so
  // reaches the duration parser.
  for (const Bad& c : std::vector<Bad>{
           {"1.5d", "strconv.Atoi: parsing \"1.5\": invalid syntax"},
           {"d", "strconv.Atoi: parsing \"\": invalid syntax"},
           {"1 d", "strconv.Atoi: parsing \"1 \": invalid syntax"},
           {"-w", "strconv.Atoi: parsing \"-\": invalid syntax"},
           {"99999999999999999999y", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
           {"106752d", "release age \"106752d\" is out of range"},
           {"", "time: invalid duration \"\""},
           {"7", "time: missing unit in duration \"7\""},
           {"7days", "time: unknown unit \"days\" in duration \"7days\""},
       }) {
    auto d = parseReleaseAge(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().message(), c.message) << c.in;
  }
}

TEST_F(AgeTest, Validate) {
  EXPECT_TRUE((Spec{}.Validate()));
  EXPECT_TRUE((Spec{"7d", "1y"}.Validate()));
  // Both limits are invalid, yet only the minimum is reported, as it is checked first and ends the
  // validation.
  auto min = Spec{"1.5d", "bad"}.Validate();
  ASSERT_FALSE(min);
  EXPECT_EQ(min.error().message(), "invalid MinimumReleaseAge \"1.5d\": strconv.Atoi: parsing \"1.5\": invalid syntax");
  // An empty minimum is skipped, not parsed; parsed, it would fail as an invalid duration.
  auto max = Spec{"", "d"}.Validate();
  ASSERT_FALSE(max);
  EXPECT_EQ(max.error().message(), "invalid MaximumReleaseAge \"d\": strconv.Atoi: parsing \"\": invalid syntax");
}

TEST_F(AgeTest, MinimumBound) {
  Spec s{"7d", ""};
  struct Case {
    Duration age;
    bool heldBack;
  };
  // One nanosecond on each side of seven days shows that the bound itself belongs to the window.
  for (const Case& c : std::vector<Case>{
           {3 * 24 * Hour, true},
           {7 * 24 * Hour - timefmt::Nanosecond, true},
           {7 * 24 * Hour, false},  // exactly the minimum: accepted
           {7 * 24 * Hour + timefmt::Nanosecond, false},
           {-Hour, true},  // dated in the future
       }) {
    EXPECT_EQ(s.IsOlderThan(ago(c.age), kNow), c.heldBack) << timefmt::FormatDuration(c.age);
    // With no maximum set this check is false for any age, so Matches below comes down to the
    // minimum alone.
    EXPECT_FALSE(s.IsNewerThan(ago(c.age), kNow));
    EXPECT_EQ(s.Matches(ago(c.age), kNow), !c.heldBack);
  }
}

TEST_F(AgeTest, MaximumBound) {
  Spec s{"", "1y"};
  struct Case {
    Duration age;
    bool tooOld;
  };
  // A year is 8760 hours, that is 365 days, so 366 days is already too old.
  for (const Case& c : std::vector<Case>{
           {366 * 24 * Hour, true},
           {8760 * Hour + timefmt::Nanosecond, true},
           {8760 * Hour, false},  // exactly the maximum: accepted
           {24 * Hour, false},
       }) {
    EXPECT_EQ(s.IsNewerThan(ago(c.age), kNow), c.tooOld) << timefmt::FormatDuration(c.age);
    EXPECT_FALSE(s.IsOlderThan(ago(c.age), kNow));
    EXPECT_EQ(s.Matches(ago(c.age), kNow), !c.tooOld);
  }
}

TEST_F(AgeTest, WindowAndClock) {
  // The window runs from 336 to 730 hours. The three ages below are 24, 480 and 960 hours: too
  // young, inside and too old.
  Spec window{"2w", "1mo"};
  EXPECT_FALSE(window.Matches(ago(24 * Hour), kNow));
  EXPECT_TRUE(window.Matches(ago(20 * 24 * Hour), kNow));
  EXPECT_FALSE(window.Matches(ago(40 * 24 * Hour), kNow));
  // An empty spec accepts any age, even one far beyond the usual limits.
  EXPECT_TRUE(Spec{}.Matches(ago(1000 * 24 * Hour), kNow));
  EXPECT_TRUE(Spec{}.IsZero());
  EXPECT_FALSE(window.IsZero());
  // Without a given time the clock is read: a release dated far ahead is
  // young, one dated long ago is old.
  Spec minOnly{"1d", ""};
  EXPECT_TRUE(minOnly.IsOlderThan(Time::Date(9999, 1, 1, 0, 0, 0)));
  EXPECT_FALSE(minOnly.IsOlderThan(Time::Date(2000, 1, 1, 0, 0, 0)));
  EXPECT_TRUE(minOnly.Matches(Time::Date(2000, 1, 1, 0, 0, 0)));
}

TEST_F(AgeTest, InvalidLimitsHoldNothingBack) {
  // "1.5d" fails as a whole number and "xx" as a Go duration, so the two log lines carry errors
  // from different parsers.
  Spec s{"1.5d", "xx"};
  EXPECT_FALSE(s.IsOlderThan(ago(Hour), kNow));
  // The inner message is quoted a second time by the log format, hence the doubled escapes. Taking
  // the output after each check ties a line to the check that wrote it.
  EXPECT_EQ(take(), "ERROR: invalid MinimumReleaseAge \"1.5d\": \"strconv.Atoi: parsing \\\"1.5\\\": invalid syntax\"\n");
  EXPECT_FALSE(s.IsNewerThan(ago(1000 * 24 * Hour), kNow));
  EXPECT_EQ(take(), "ERROR: invalid MaximumReleaseAge \"xx\": \"time: invalid duration \\\"xx\\\"\"\n");
  // With both limits unusable neither check objects, so the release counts as inside the window.
  EXPECT_TRUE(s.Matches(ago(Hour), kNow));
}

TEST_F(AgeTest, AutodiscoveryDowngradeRules) {
  struct Case {
    AutodiscoverySpec spec;
    // In order: IsZero, DowngradeAllowed, MayDowngrade and NeverDowngrade. The last two are both
    // false when no limit is set.
    bool zero, allowed, may, never;
    const char* pattern;  // for semver "minor" at 1.2.3
  };
  auto spec = [](std::string min, std::string max, std::optional<bool> flag) {
    AutodiscoverySpec s;
    s.Minimum = std::move(min);
    s.Maximum = std::move(max);
    s.AllowDowngrade = flag;
    return s;
  };
  // The second and third rows have a flag but no limit: IsZero is false because the flag is
  // present, and still the pattern stays in the plain mode. An absent flag and a false one behave
  // alike once a limit is set.
  for (const Case& c : std::vector<Case>{
           {spec("", "", std::nullopt), true, false, false, false, "1.x"},
           {spec("", "", true), false, true, false, false, "1.x"},
           {spec("", "", false), false, false, false, false, "1.x"},
           {spec("7d", "", std::nullopt), false, false, false, true, ">=1.2.3, 1.x"},
           {spec("7d", "", false), false, false, false, true, ">=1.2.3, 1.x"},
           {spec("", "1y", true), false, true, true, false, "1.x"},
           {spec("7d", "1y", true), false, true, true, false, "1.x"},
       }) {
    // Names the row in a failure message, with an absent flag told apart from false.
    std::string what = c.spec.Minimum + "/" + c.spec.Maximum + "/" +
                       (c.spec.AllowDowngrade ? (*c.spec.AllowDowngrade ? "true" : "false") : "absent");
    EXPECT_EQ(c.spec.IsZero(), c.zero) << what;
    EXPECT_EQ(c.spec.DowngradeAllowed(), c.allowed) << what;
    EXPECT_EQ(c.spec.MayDowngrade(), c.may) << what;
    EXPECT_EQ(c.spec.NeverDowngrade(), c.never) << what;
    auto p = c.spec.GreaterThanPattern(versionfilter::Filter{"semver", "minor"}, "1.2.3");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, c.pattern) << what;
  }
  // The mode allowing downgrade shows with an unbounded pattern.
  EXPECT_EQ(*spec("7d", "", true).GreaterThanPattern(versionfilter::Filter{"semver", "*"}, "1.2.3"), "*");
  // "minor" gives "1.x" both in the plain mode and when downgrades are allowed, so the table
  // cannot tell those two apart. With "*" the plain mode adds the lower bound, which the last case
  // shows for a flag without limits.
  EXPECT_EQ(*spec("7d", "", std::nullopt).GreaterThanPattern(versionfilter::Filter{"semver", "*"}, "1.2.3"), ">=1.2.3");
  EXPECT_EQ(*spec("", "", true).GreaterThanPattern(versionfilter::Filter{"semver", "*"}, "1.2.3"), ">=1.2.3");
  // The flag plays no part in the window itself.
  EXPECT_FALSE(spec("7d", "", true).Matches(ago(Hour), kNow));
}

TEST_F(AgeTest, SearchInsideTheWindow) {
  versionfilter::Filter f{"semver", ">=1.0.0"};
  std::vector<std::string> all = {"1.0.0", "1.1.0", "2.0.0"};
  // 2.0.0 also satisfies the filter but is not in the window list, so the best choice left is
  // 1.1.0.
  auto v = Search(f, all, {"1.0.0", "1.1.0"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "1.1.0");
  // HeldBack looks only at the versions outside, so it is true here although the search above
  // succeeded.
  EXPECT_TRUE(HeldBack(f, all, {"1.0.0", "1.1.0"}));
  // When the window holds the whole list nothing is outside, and the answer is false without
  // asking the filter.
  EXPECT_FALSE(HeldBack(f, all, all));

  // The only match is too recent.
  versionfilter::Filter two{"semver", ">=2"};
  auto held = Search(two, all, {"1.0.0", "1.1.0"});
  ASSERT_FALSE(held);
  // The sentinel must still be recognisable inside the longer message, as callers tell the two
  // outcomes apart by it.
  EXPECT_TRUE(held.error().is(ErrNoVersionMatchingAge));
  EXPECT_EQ(held.error().message(),
            "no version matching the age filter: every version matching \">=2\" is outside the age window");

  // Nothing inside and nothing outside would match: the filter's own error.
  versionfilter::Filter three{"semver", ">=3"};
  // The whole list lies outside the empty window, but none of it reaches 3, so the age window is
  // not blamed.
  auto none = Search(three, all, {});
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().is(ErrNoVersionMatchingAge));
  EXPECT_TRUE(none.error().is(versionfilter::ErrNoVersionFound));
  EXPECT_EQ(none.error().message(), "no version found");
  // The same outcome with one version inside, which does not match either.
  auto none2 = Search(three, all, {"1.0.0"});
  ASSERT_FALSE(none2);
  EXPECT_TRUE(none2.error().is(versionfilter::ErrNoVersionFound));
}

TEST_F(AgeTest, MissingFromAndUndated) {
  // Order and repeats survive: both "a" entries stay.
  EXPECT_EQ(missingFrom({"a", "b", "a", "c"}, {"b"}), (std::vector<std::string>{"a", "a", "c"}));
  // Entries of the subset that are not in the full list, such as "z", have no effect.
  EXPECT_TRUE(missingFrom({"a"}, {"a", "z"}).empty());
  versionfilter::Filter f{"semver", ">=2"};
  EXPECT_TRUE(MatchesUndated(f, {"1.0.0", "2.0.0"}, {"1.0.0"}));
  // 1.0.0 is the undated one here, and it does not satisfy ">=2".
  EXPECT_FALSE(MatchesUndated(f, {"1.0.0", "2.0.0"}, {"2.0.0"}));
  EXPECT_FALSE(MatchesUndated(f, {"2.0.0"}, {"2.0.0"}));
}

TEST_F(AgeTest, ManifestRecords) {
  // Keys are accepted in any of the cases tried here, while the YAML form written below uses lower
  // case.
  auto s = record::decodeAs<Spec>(Value::parse(R"({"Minimum": "7d", "MAXIMUM": "1y"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Spec{"7d", "1y"}));
  EXPECT_EQ(record::toValue(*s, record::Format::YAML).dump(), R"({"minimum":"7d","maximum":"1y"})");
  // Empty limits are left out of the output, so a default spec becomes an empty map.
  EXPECT_EQ(record::toValue(Spec{}, record::Format::YAML).dump(), "{}");
  // A null value decodes to an empty spec and is not an error.
  EXPECT_TRUE(record::decodeAs<Spec>(Value())->IsZero());
  // A bare number is refused where a text is expected; an age needs its unit.
  EXPECT_FALSE(record::decodeAs<Spec>(Value::parse(R"({"minimum": 7})")));

  // The crawler form: the limits at the same level, plus the flag.
  auto a = record::decodeAs<AutodiscoverySpec>(Value::parse(R"({"minimum": "3d", "AllowDowngrade": false})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Minimum, "3d");
  ASSERT_TRUE(a->AllowDowngrade.has_value());
  EXPECT_FALSE(*a->AllowDowngrade);
  // A flag set to false is written out; just an absent one is omitted. Dropping false would lose
  // the difference that IsZero depends on.
  EXPECT_EQ(record::toValue(*a, record::Format::YAML).dump(), R"({"minimum":"3d","allowdowngrade":false})");
  auto absent = record::decodeAs<AutodiscoverySpec>(Value::parse(R"({"maximum": "1y"})"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->AllowDowngrade.has_value());
  EXPECT_FALSE(absent->IsZero());
  EXPECT_EQ(record::toValue(*absent, record::Format::YAML).dump(), R"({"maximum":"1y"})");
  // The text "yes" does not pass for a boolean.
  EXPECT_FALSE(record::decodeAs<AutodiscoverySpec>(Value::parse(R"({"allowdowngrade": "yes"})")));
  EXPECT_TRUE(record::jsonSchema<AutodiscoverySpec>()["properties"].contains("allowdowngrade"));
}

}  // namespace
}  // namespace korvatine::core::age
