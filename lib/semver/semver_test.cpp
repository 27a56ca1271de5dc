/*
 * Table-driven GoogleTest cases for the semver library: lenient and strict parsing, ordering,
 * increments, and range constraints. Most tests walk a table of inputs and expected results and
 * stream the input into the failure message, so a broken row identifies itself. The V helper turns
 * literals into Version values for the ordering, increment and constraint tests. The last test
 * combines sorting with a constraint to pick the best version from a list.
 */
#include "lib/semver/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvatine::semver {
namespace {

// Uses EXPECT rather than ASSERT because the fatal macros return without a value and so cannot be
// used in a function that returns one. A bad literal marks the test as failed, and the test goes
// on with a default Version.
Version V(std::string_view s) {
  auto v = Version::Parse(s);
  EXPECT_TRUE(v) << s << ": " << (v ? "" : v.error().message());
  return v ? *v : Version();
}

TEST(SemverTest, LenientParse) {
  struct Case {
    const char* in;
    const char* normal;  // nullptr: does not parse
    // Compared as the whole message, and left at its default in rows that parse.
    const char* error = "";
  };
  // Missing parts become 0, as in v2.5 to 2.5.0. Leading zeros are dropped in the core numbers
  // (1.02.3 gives 1.2.3) but refused in a numeric pre-release identifier (1.2.3-01), where a lone
  // 0 is fine. Only a lower-case v prefix is accepted. The 20-digit major number is above the
  // unsigned 64-bit maximum of 18446744073709551615.
  for (const Case& c : std::vector<Case>{
           {"1.2.3", "1.2.3"},
           {"v1.2.3", "1.2.3"},
           {"1", "1.0.0"},
           {"v2.5", "2.5.0"},
           {"1.02.3", "1.2.3"},
           {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
           {"1.2-beta", "1.2.0-beta"},
           {"1.2.3+meta", "1.2.3+meta"},
           {"1.2.3-0", "1.2.3-0"},
           {"", nullptr, "Invalid Semantic Version"},
           {"V1.2.3", nullptr, "Invalid Semantic Version"},
           {"1.2.3.4", nullptr, "Invalid Semantic Version"},
           {"1.2.", nullptr, "Invalid Semantic Version"},
           {"1.2.3-", nullptr, "Invalid Semantic Version"},
           {"1.2.3-a..b", nullptr, "Invalid Semantic Version"},
           {"1.2.3+", nullptr, "Invalid Semantic Version"},
           {"1.2.3-01", nullptr, "Version segment starts with 0"},
           {"latest", nullptr, "Invalid Semantic Version"},
           {" 1.2.3", nullptr, "Invalid Semantic Version"},
           {"99999999999999999999.0.0", nullptr,
            "Error parsing version segment: strconv.ParseUint: parsing \"99999999999999999999\": value out of range"},
       }) {
    auto v = Version::Parse(c.in);
    if (c.normal) {
      // Has to be fatal, since the next two lines dereference v.
      ASSERT_TRUE(v) << c.in << ": " << v.error().message();
      EXPECT_EQ(v->String(), c.normal) << c.in;
      // Original keeps the text as it was given, prefix and short form included, while String
      // gives the normalized form.
      EXPECT_EQ(v->Original(), c.in);
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message(), c.error) << c.in;
    }
  }
  auto v = V("v1.2.3-rc.1+b");
  EXPECT_EQ(v.Major(), 1u);
  EXPECT_EQ(v.Minor(), 2u);
  EXPECT_EQ(v.Patch(), 3u);
  EXPECT_EQ(v.Prerelease(), "rc.1");
  EXPECT_EQ(v.Metadata(), "b");
  // The With calls chain because each result can be used as a Version again; clearing both
  // suffixes leaves the bare core numbers.
  EXPECT_EQ(v.WithPrerelease("").WithMetadata("").String(), "1.2.3");
}

TEST(SemverTest, StrictParse) {
  struct Case {
    const char* in;
    const char* error;  // "" : parses
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.3", ""},
           {"0.0.0-alpha.1+x.y", ""},
           {"", "Version string empty"},
           {"v1.2.3", "Invalid characters in version"},
           {"1.2", "Invalid Semantic Version"},
           {"01.2.3", "Version segment starts with 0"},
           {"1.2.3-01", "Version segment starts with 0"},
           {"1.2.3-a_b", "Invalid Prerelease string"},
           {"1.2.3+a_b", "Invalid Metadata string"},
           {"1.2.3.4", "Invalid characters in version"},
       }) {
    auto v = Version::ParseStrict(c.in);
    if (*c.error == 0) {
      // GoogleTest evaluates the streamed operands only when the assertion fails, so error() is
      // not called on a parsed version.
      EXPECT_TRUE(v) << c.in << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message(), c.error) << c.in;
      // Callers can also tell errors apart by kind. This only requires one of the six known kinds;
      // the message comparison above pins down which case it was.
      EXPECT_TRUE(v.error().is(ErrEmptyString) || v.error().is(ErrInvalidCharacters) ||
                  v.error().is(ErrInvalidSemVer) || v.error().is(ErrSegmentStartsZero) ||
                  v.error().is(ErrInvalidPrerelease) || v.error().is(ErrInvalidMetadata));
    }
  }
}

TEST(SemverTest, Precedence) {
  // semver.org's example order, plus numbers compared as numbers.
  std::vector<std::string> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                      "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
  // Checks the 11 neighbouring pairs of the 12 versions. Comparing as text would fail on beta.2
  // before beta.11 and on 1.2.0 before 1.10.0. Writing i + 1 < size() avoids the unsigned wrap
  // that size() - 1 has on an empty list.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(V(ordered[i]), V(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    // The same pair with its operands swapped; only the sign of the result is relied on.
    EXPECT_GT(V(ordered[i + 1]).Compare(V(ordered[i])), 0);
  }
  // Build metadata and the v prefix have no part in precedence, so versions with different text
  // can compare as equal.
  EXPECT_EQ(V("1.2.3+a").Compare(V("v1.2.3+b")), 0);
  EXPECT_TRUE(V("1.2.3").Equal(V("1.2.3+x")));
}

TEST(SemverTest, Increments) {
  struct Case {
    const char* from;
    const char* major;
    const char* minor;
    const char* patch;
  };
  // A patch increment of a pre-release only drops the suffix, because 1.2.3-rc.1 already sorts
  // before 1.2.3. Build metadata does not count as a pre-release, so 1.2.3+build.5 goes on to
  // 1.2.4.
  for (const Case& c : std::vector<Case>{{"1.2.3", "2.0.0", "1.3.0", "1.2.4"},
                                         {"1.2.3-rc.1", "2.0.0", "1.3.0", "1.2.3"},
                                         {"1.2.3+build.5", "2.0.0", "1.3.0", "1.2.4"},
                                         {"1.2.3-rc.1+b", "2.0.0", "1.3.0", "1.2.3"},
                                         {"v1.2", "2.0.0", "1.3.0", "1.2.1"},
                                         {"0.0.0", "1.0.0", "0.1.0", "0.0.1"}}) {
    // Checking Original here shows that an increment replaces the source text too: v1.2 becomes
    // 2.0.0 without its prefix.
    EXPECT_EQ(V(c.from).IncMajor().Original(), c.major) << c.from;
    EXPECT_EQ(V(c.from).IncMinor().String(), c.minor) << c.from;
    EXPECT_EQ(V(c.from).IncPatch().Original(), c.patch) << c.from;
  }
}

TEST(SemverTest, ConstraintChecks) {
  struct Case {
    // Commas and blanks both mean "and", while || separates alternatives.
    const char* constraint;
    const char* version;
    bool want;
  };
  // A partial version stands for its whole range: >1.2 refuses 1.2.9 and takes 1.3.0, while <=1.2
  // still takes 1.2.9. A caret fixes everything up to the first non-zero part, so ^0.2.3 stops
  // before 0.3.0 and ^0.0.3 refuses 0.0.4. One comparator with a pre-release admits them for its
  // own alternative only: >=1.2.3-0 <= 1.2.3 takes 1.2.3-rc.1, but <2 || >=3.0.0-0 refuses
  // 1.5.0-rc.1.
  for (const Case& c : std::vector<Case>{
           {"1.2.3", "1.2.3", true},
           {"=1.2.3", "1.2.4", false},
           {"!=1.2.3", "1.2.4", true},
           {"!=1.2.3", "1.2.3", false},
           {"!=1.2.x", "1.2.9", false},
           {"!=1.2.x", "1.3.0", true},
           {">1.2.3", "1.2.4", true},
           {">1.2.3", "1.2.3", false},
           {">1.2", "1.2.9", false},
           {">1.2", "1.3.0", true},
           {">1", "1.9.0", false},
           {">1", "2.0.0", true},
           {">=1.2.3", "1.2.3", true},
           {"=>1.2.3", "1.2.2", false},
           {"<1.2.3", "1.2.2", true},
           {"<1.2", "1.2.0", false},
           {"<=1.2", "1.2.9", true},
           {"<=1.2", "1.3.0", false},
           {"=<1.2.3", "1.2.3", true},
           {"~1.2.3", "1.2.9", true},
           {"~1.2.3", "1.3.0", false},
           {"~1.2", "1.2.0", true},
           {"~1", "1.9.9", true},
           {"~1", "2.0.0", false},
           {"~>1.2", "1.2.5", true},
           {"~0.0.0", "3.0.0", true},
           {"^1.2.3", "1.9.0", true},
           {"^1.2.3", "2.0.0", false},
           {"^1.2.3", "1.2.2", false},
           {"^0.2.3", "0.2.9", true},
           {"^0.2.3", "0.3.0", false},
           {"^0.0.3", "0.0.3", true},
           {"^0.0.3", "0.0.4", false},
           {"^0.0", "0.0.9", true},
           {"^0.0", "0.1.0", false},
           {"^0", "0.9.0", true},
           {"^0", "1.0.0", false},
           {"1.x", "1.5.0", true},
           {"1.x", "2.0.0", false},
           {"1.2.X", "1.2.7", true},
           {"1.2.*", "1.3.0", false},
           {"*", "3.4.5", true},
           {"x", "0.0.0", true},
           {">=1.2, <2", "1.9.0", true},
           {">=1.2 <2", "2.0.0", false},
           {">= 1.2 , < 2", "1.5.0", true},
           {"<1 || >=3", "2.0.0", false},
           {"<1 || >=3", "3.1.0", true},
           {"1.2 - 1.4.5", "1.4.5", true},
           {"1.2 - 1.4.5", "1.4.6", false},
           {"1.2 - 1.4", "1.4.9", true},
           {"1.2 - 1.4", "1.1.9", false},
           {"v1.2.3", "1.2.3", true},
           // Pre-releases only when the alternative names one.
           {">=1.2.3", "1.3.0-rc.1", false},
           {"*", "1.0.0-rc.1", false},
           {">=1.2.3-0", "1.3.0-rc.1", true},
           {">=0.0.0-0", "0.0.1-alpha", true},
           {">=1.2.3-0 <= 1.2.3", "1.2.3-rc.1", true},
           {">=1.2.3-0 <= 1.2.3", "1.2.3", true},
           {">=1.2.3-0 <= 1.2.3", "1.2.4-rc.1", false},
           {">=1.2.3-0 <= 1.2.3", "1.2.2", false},
           {"1.x.x-0", "1.5.0-beta", true},
           {"1.2.3-rc.1", "1.2.3-rc.1", true},
           {"~1.2.3-beta", "1.2.4-alpha", true},
           {"<2 || >=3.0.0-0", "1.5.0-rc.1", false},
           {"<2 || >=3.0.0-0", "3.0.0-rc.1", true},
           {">1.2.3-rc.1", "1.2.3", true},
       }) {
    auto cs = Constraints::Parse(c.constraint);
    // A fatal failure ends the whole test, so rows after a constraint that does not parse are not
    // checked.
    ASSERT_TRUE(cs) << c.constraint << ": " << cs.error().message();
    EXPECT_EQ(cs->Check(V(c.version)), c.want) << c.constraint << " on " << c.version;
  }
}

TEST(SemverTest, ConstraintSyntaxErrors) {
  for (const char* bad : {"", ">=", "1.2.3.4", "latest", "major", ">=1.2 ||", "1 |  2", ">>1", "1.2.3 -", "~1.2,"}) {
    auto cs = Constraints::Parse(bad);
    EXPECT_FALSE(cs) << bad;
    // Both entry points must agree on what is invalid.
    EXPECT_FALSE(IsValidConstraint(bad)) << bad;
  }
  auto cs = Constraints::Parse(">=1 || foo");
  ASSERT_FALSE(cs);
  // Two blanks follow the colon: one belongs to the message, the other is left from splitting "
  // foo" off after the ||.
  EXPECT_EQ(cs.error().message(), "improper constraint:  foo");
  EXPECT_TRUE(IsValidConstraint(" >=1.2.3, 1.x "));
  EXPECT_TRUE(IsValidConstraint("1.2.3 || >1.2 < 2"));
  EXPECT_EQ(Constraints::Parse("~1.2")->String(), "~1.2");
}

TEST(SemverTest, HighestSatisfying) {
  std::vector<Version> list = {V("1.2.0"), V("v1.2.9"), V("1.3.0"), V("1.2.10-rc.1")};
  // Sorted from high to low, the first match is the highest one. The order here is 1.3.0,
  // 1.2.10-rc.1, v1.2.9, 1.2.0.
  std::sort(list.begin(), list.end(), [](const Version& a, const Version& b) { return a > b; });
  auto cs = Constraints::Parse("~1.2");
  ASSERT_TRUE(cs);
  auto it = std::find_if(list.begin(), list.end(), [&](const Version& v) { return cs->Check(v); });
  ASSERT_NE(it, list.end());
  // 1.3.0 is outside ~1.2, and 1.2.10-rc.1 is passed over because the constraint names no
  // pre-release.
  EXPECT_EQ(it->Original(), "v1.2.9");
}

}  // namespace
}  // namespace korvatine::semver
