/*
 * Checks the version filter kind by kind: which entry wins, what its parsed and original forms
 * are, and which error comes back when nothing does. Most tests build a Filter by position (Kind,
 * Pattern, Strict, Regex, ReplaceAll), optionally pass it through the fixture's init for defaults,
 * and call search directly to avoid the info line that Search logs. Log output is captured by the
 * fixture base and read with take(), which also discards it, so tests call it once beforehand to
 * drop earlier lines. The last tests cover ranking and the conversion to and from manifest values.
 */
#include "pkg/core/versionfilter/version.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::versionfilter {
namespace {

namespace log = core::log;

using List = std::vector<std::string>;

// Init returns the filter together with a status. The helper checks the status and hands back only
// the filter, so tests that expect Init to fail call it directly.
class VersionFilterTest : public log::CapturedLogTest {
 protected:
  // The filter after Init, which must succeed.
  static Filter init(Filter f) {
    auto [done, st] = f.Init();
    EXPECT_TRUE(st) << st.error().message();
    return done;
  }
};

// Covers the default pattern of each kind that has one, the warning for kinds without one, and the
// errors from Validate.
TEST_F(VersionFilterTest, InitDefaultsAndValidation) {
  struct Case {
    const char* kind;
    const char* wantKind;
    const char* wantPattern;
  };
  for (const Case& c : std::vector<Case>{{"", "latest", "latest"},
                                         {"latest", "latest", "latest"},
                                         {"semver", "semver", "*"},
                                         {"pep440", "pep440", "*"},
                                         {"regex", "regex", ".*"},
                                         {"time", "time", "2006-01-02"},
                                         {"regex/time", "regex/time", "2006-01-02"}}) {
    Filter f = init(Filter{c.kind});
    EXPECT_EQ(f.Kind, c.wantKind);
    EXPECT_EQ(f.Pattern, c.wantPattern) << c.kind;
  }
  take();
  // These two kinds are supported but have no default pattern, so Init succeeds, leaves the
  // pattern empty and only warns.
  for (const char* kind : {"lex", "regex/semver"}) {
    Filter f = init(Filter{kind});
    EXPECT_EQ(f.Pattern, "");
    EXPECT_EQ(take(), format("WARNING: No default pattern provided for kind %q\n", kind));
  }
  // A given pattern is kept.
  EXPECT_EQ(init(Filter{"semver", "~1.2"}).Pattern, "~1.2");

  // An unsupported kind: warning, error, completed filter still returned.
  auto [f, st] = Filter{"SemVer"}.Init();
  // Kinds are compared with case, so "SemVer" is not "semver". The warning appears because
  // defaults are filled in before validation.
  EXPECT_EQ(take(), "WARNING: No default pattern provided for kind \"SemVer\"\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unsupported version kind \"SemVer\"");
  ASSERT_NE(st.error().as<ErrUnsupportedVersionKind>(), nullptr);
  EXPECT_EQ(st.error().as<ErrUnsupportedVersionKind>()->Kind, "SemVer");
  EXPECT_EQ(f.Kind, "SemVer");
  // Searching with the rejected filter falls through all the kinds to the final error, which also
  // names the pattern, here still empty.
  auto r = f.search({"1.0"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported version kind \"SemVer\" with pattern \"\"");
  EXPECT_NE(r.error().as<ErrUnsupportedVersionKindPattern>(), nullptr);

  // The kind is valid, so the failure can only come from the rewrite pattern "(".
  Filter bad{"regex", "", false, "", {"(", ""}};
  auto v = bad.Validate();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "invalid replaceAll pattern \"(\": error parsing regexp: missing closing ): `(`");
  // The filter's own expressions are checked only when searching.
  EXPECT_TRUE((Filter{"regex", "(", false, "("}.Validate()));
}

TEST_F(VersionFilterTest, ZeroFilter) {
  EXPECT_TRUE(Filter{}.IsZero());
  // One set field is enough to make a filter non-zero, even Strict alone or a replacement without
  // a pattern.
  EXPECT_FALSE((Filter{"", "", true}.IsZero()));
  EXPECT_FALSE((Filter{"", "", false, "", {"", "x"}}.IsZero()));
  Filter f = init(Filter{});
  EXPECT_FALSE(f.IsZero());
  // "latest" means last in the list, not highest, so 2.0 wins over 3.0.
  auto v = f.Search({"1.0", "3.0", "2.0"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "2.0");
  EXPECT_EQ(v->ParsedVersion, "2.0");
  EXPECT_EQ(v->GetVersion(), "2.0");
  EXPECT_EQ(take(), "Searching for version matching pattern \"latest\"\n");
}

TEST_F(VersionFilterTest, EmptyListFailsForEveryKind) {
  // The filters go through init, so the kinds are tested with their default patterns where these
  // exist.
  for (const auto& kind : SupportedKind) {
    auto r = init(Filter{kind}).search({});
    ASSERT_FALSE(r) << kind;
    EXPECT_TRUE(r.error().is(ErrNoVersionFound)) << kind;
    EXPECT_EQ(r.error().message(), "no version found");
  }
  // The empty list is noticed before the unknown kind, hence this error and not the unsupported
  // kind one.
  EXPECT_TRUE(Filter{"nope"}.search({}).error().is(ErrNoVersionFound));
}

TEST_F(VersionFilterTest, Latest) {
  Filter f{"latest", "1.2.3"};
  // A pattern other than "latest" must equal an entry exactly. The newer 1.2.4 is not considered.
  auto v = f.search({"1.2.3", "1.2.4", "1.2.3"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "1.2.3");
  f.Pattern = "9.9.9";
  auto r = f.search({"1.2.3", "1.2.4", "1.2.3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no version found matching pattern \"9.9.9\"");
  ASSERT_NE(r.error().as<ErrNoVersionFoundForPattern>(), nullptr);
  EXPECT_EQ(r.error().as<ErrNoVersionFoundForPattern>()->Pattern, "9.9.9");
}

TEST_F(VersionFilterTest, Lex) {
  List list = {"9", "10"};
  // Byte order compares '9' with '1' first, so "9" beats "10" although it is the smaller number.
  auto v = init(Filter{"lex"}).search(list);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "9");
  EXPECT_EQ(v->ParsedVersion, "9");
  EXPECT_EQ(list, (List{"9", "10"}));  // the caller's list keeps its order
  // The lex kind does not read its pattern.
  EXPECT_EQ((Filter{"lex", "ignored"}.search({"b", "a", "c"})->OriginalVersion), "c");
}

TEST_F(VersionFilterTest, Regex) {
  Filter f{"regex", "^r1"};
  // Both r1.0 and r1.5 match. The scan starts at the end, so position decides and not the version
  // number.
  auto v = f.search({"r1.0", "r2.0", "r1.5"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "r1.5");
  auto none = f.search({"r2.0", "x1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no version found matching pattern \"^r1\"");

  // The rewrite runs before matching; the parsed form is the rewritten text.
  Filter rw{"regex", "^1\\.", false, "", {"^release-(\\d+)\\.(\\d+)$", "$1.${2}"}};
  // From the end, "other" is left as it is and does not match; "release-1.5" becomes "1.5" and
  // does, so "release-1.4" is never reached.
  auto w = rw.search({"release-1.4", "release-2.0", "release-1.5", "other"});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ParsedVersion, "1.5");
  EXPECT_EQ(w->OriginalVersion, "release-1.5");

  auto badPattern = Filter{"regex", "("}.search({"a"});
  ASSERT_FALSE(badPattern);
  EXPECT_EQ(badPattern.error().message(), "error parsing regexp: missing closing ): `(`");
  // The search wording "compiling replaceAll pattern" differs from the "invalid replaceAll
  // pattern" that Validate gives, so the message tells which step failed.
  auto badRewrite = Filter{"regex", ".*", false, "", {"[", ""}}.search({"a"});
  ASSERT_FALSE(badRewrite);
  EXPECT_EQ(badRewrite.error().message(),
            "compiling replaceAll pattern \"[\": error parsing regexp: missing closing ]: `[`");
}

TEST_F(VersionFilterTest, Semver) {
  Filter f{"semver", "~1.2"};
  // The constraint ~1.2 admits 1.2.x only. 1.2.10-rc.1 has the higher patch number but is a
  // pre-release, so v1.2.9 wins, and its parsed form loses the "v".
  auto v = f.search({"1.2.0", "v1.2.9", "1.3.0", "1.2.10-rc.1"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "v1.2.9");
  EXPECT_EQ(v->ParsedVersion, "1.2.9");

  // Default pattern "*": the highest release, pre-releases left out.
  auto star = init(Filter{"semver"}).search({"1.0.0", "2.0.0-beta", "1.5.0"});
  ASSERT_TRUE(star);
  EXPECT_EQ(star->OriginalVersion, "1.5.0");

  // An empty constraint takes the highest version, pre-releases included.
  auto empty = Filter{"semver"}.search({"1.0.0", "2.0.0-beta+b1", "1.5.0"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ParsedVersion, "2.0.0-beta+b1");

  // Both entries parse but neither satisfies the constraint, which gives ErrNoVersionFound. A list
  // with no parsable entry gives ErrNoValidSemVerFound, as checked further down.
  auto none = f.search({"2.0.0", "1.1.0"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoVersionFound));

  auto badConstraint = Filter{"semver", "major"}.search({"1.0.0"});
  ASSERT_FALSE(badConstraint);
  EXPECT_EQ(badConstraint.error().message(), "improper constraint: major");

  // Drops what the earlier searches logged, so that the comparison below sees this search alone.
  take();
  auto noneValid = f.search({"latest", "abc"});
  ASSERT_FALSE(noneValid);
  EXPECT_TRUE(noneValid.error().is(ErrNoValidSemVerFound));
  EXPECT_EQ(take(),
            "DEBUG: Skipping \"latest\" because Invalid Semantic Version, skipping\n"
            "DEBUG: Skipping \"abc\" because Invalid Semantic Version, skipping\n"
            "ERROR: no valid semantic version found\n");
}

TEST_F(VersionFilterTest, SemverStrict) {
  Filter strict{"semver", "*", true};
  // Strict mode turns down the "v" prefix and the two-part "1.5", leaving 1.2.3. The lenient
  // filter below accepts v2.0.0 from the same list.
  auto v = strict.search({"v2.0.0", "1.5", "1.2.3"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "1.2.3");
  Filter lenient{"semver", "*"};
  EXPECT_EQ(lenient.search({"v2.0.0", "1.5", "1.2.3"})->OriginalVersion, "v2.0.0");
  EXPECT_TRUE(strict.search({"v2.0.0"}).error().is(ErrNoValidSemVerFound));
}

TEST_F(VersionFilterTest, Pep440) {
  Filter star = init(Filter{"pep440"});
  // A final release is preferred even when a pre-release is higher. The next line shows the
  // pre-release being taken when nothing else is listed.
  EXPECT_EQ(star.search({"1.0", "2.0rc1"})->OriginalVersion, "1.0");
  EXPECT_EQ(star.search({"2.0rc1"})->OriginalVersion, "2.0rc1");
  EXPECT_EQ(star.search({"1.0", "1.1.dev1"})->OriginalVersion, "1.0");

  Filter f{"pep440", ">=1.0, <2.0"};
  // 2.0 is outside the set and 1.9rc1 is a pre-release, so the post-release, which counts as
  // final, wins over 1.0. Its parsed form is normalised to lower case while the original keeps its
  // spelling.
  auto v = f.search({"1.0", "1.5.POST1", "2.0", "1.9rc1"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "1.5.POST1");
  EXPECT_EQ(v->ParsedVersion, "1.5.post1");
  // Only pre-releases satisfy the set: the second pass takes them.
  EXPECT_EQ(f.search({"0.9", "1.9rc1", "1.8b2", "2.1"})->OriginalVersion, "1.9rc1");
  // Alternatives joined by ||.
  EXPECT_EQ(Filter({"pep440", "<1 || ~=3.1"}).search({"0.5", "2.0", "3.4", "4.0"})->OriginalVersion, "3.4");

  auto none = f.search({"2.0", "0.1"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoVersionFound));

  auto bad = Filter{"pep440", ">=x"}.search({"1.0"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid specifier: \">=x\"");

  take();
  auto noneValid = f.search({"latest"});
  ASSERT_FALSE(noneValid);
  EXPECT_TRUE(noneValid.error().is(ErrNoValidPep440VersionFound));
  EXPECT_EQ(take(),
            "DEBUG: Skipping \"latest\" because invalid version: \"latest\"\n"
            "ERROR: no valid PEP 440 version found\n");
}

TEST_F(VersionFilterTest, Time) {
  Filter f = init(Filter{"time"});
  take();
  // The latest date wins wherever it stands in the list, and an unreadable entry is skipped with a
  // debug line instead of failing the search.
  auto v = f.search({"2024-01-05", "not a date", "2024-03-01", "2023-12-31"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "2024-03-01");
  EXPECT_EQ(v->ParsedVersion, "2024-03-01");
  EXPECT_EQ(take(),
            "DEBUG: Skipping \"not a date\" because parsing time \"not a date\" as \"2006-01-02\": cannot parse "
            "\"not a date\" as \"2006\", skipping\n");

  auto none = f.search({"x", "y"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoValidDateFound));

  // Zones count: 10:00+02:00 is earlier than 09:00Z.
  Filter rfc{"time", "2006-01-02T15:04:05Z07:00"};
  EXPECT_EQ(rfc.search({"2024-01-01T09:00:00Z", "2024-01-01T10:00:00+02:00"})->OriginalVersion,
            "2024-01-01T09:00:00Z");
}

TEST_F(VersionFilterTest, TimeWrittenOtherwiseThanTheLayout) {
  // "+00:00" reads as UTC, which the layout prints as "Z": the candidate
  // itself is returned, never an empty version.
  Filter f{"time", "2006-01-02T15:04:05Z07:00"};
  // The original must come back as listed, because callers use it to identify the entry. Printing
  // the parsed time with the layout would give "2024-06-01T09:00:00Z", which is not in the list.
  auto v = f.search({"2024-01-01T09:00:00Z", "2024-06-01T09:00:00+00:00"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "2024-06-01T09:00:00+00:00");
  EXPECT_EQ(v->ParsedVersion, "2024-06-01T09:00:00+00:00");
  // A fraction the layout does not print.
  Filter d{"time", "2006-01-02 15:04:05"};
  EXPECT_EQ(d.search({"2024-01-01 10:00:00.5", "2023-01-01 10:00:00"})->OriginalVersion, "2024-01-01 10:00:00.5");
}

TEST_F(VersionFilterTest, RegexSemver) {
  // Without init the pattern stays empty, which puts no bound on the versions. The captures
  // compare as numbers, so 1.10.0 is above 1.9.0, and x2.0.0 is dropped because it does not match
  // the expression.
  Filter f{"regex/semver", "", false, "^v(.*)"};
  auto v = f.search({"v1.2.0", "v1.10.0", "v1.9.0", "x2.0.0"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "v1.10.0");
  EXPECT_EQ(v->ParsedVersion, "1.10.0");

  // The rewrite turns "app-1_2_7" into "app-1.2.7" before the capture takes "1.2.7". "lib-1_2_9"
  // would satisfy ~1.2 but does not match the expression, and 1.3.0 is above the range.
  Filter c{"regex/semver", "~1.2", false, "^app-(.*)$", {"_", "."}};
  auto w = c.search({"app-1_2_3", "app-1_2_7", "app-1_3_0", "lib-1_2_9"});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->OriginalVersion, "app-1_2_7");
  EXPECT_EQ(w->ParsedVersion, "1.2.7");

  // The later entry of two that capture the same text is the one returned.
  Filter same{"regex/semver", "", false, "-(\\d+\\.\\d+\\.\\d+)$"};
  EXPECT_EQ(same.search({"a-1.0.0", "b-1.0.0"})->OriginalVersion, "b-1.0.0");

  // The expression matches but has no group, so nothing is captured. The input list was not empty,
  // which is why the error is ErrNoVersionsFound and not ErrNoVersionFound.
  auto noCapture = Filter{"regex/semver", "", false, "^v"}.search({"v1.0.0"});
  ASSERT_FALSE(noCapture);
  EXPECT_EQ(noCapture.error().message(), "versions list empty");
  EXPECT_TRUE(noCapture.error().is(ErrNoVersionsFound));
  EXPECT_TRUE((Filter{"regex/semver", "", false, "^v(.*)"}.search({"1.0.0"}).error().is(ErrNoVersionsFound)));
  // Here 1.0.0 is captured and parsed but fails ">5", so the error is the one for an unsatisfied
  // constraint.
  EXPECT_TRUE((Filter{"regex/semver", ">5", false, "^v(.*)"}.search({"v1.0.0"}).error().is(ErrNoVersionFound)));
  EXPECT_EQ((Filter{"regex/semver", "", false, "("}.search({"v1"}).error().message()),
            "error parsing regexp: missing closing ): `(`");
}

TEST_F(VersionFilterTest, RegexTime) {
  Filter f = init(Filter{"regex/time", "", false, "^nightly-(\\d{4}-\\d\\d-\\d\\d)$"});
  auto v = f.search({"nightly-2024-02-01", "nightly-2024-03-15", "stable", "nightly-2023-12-01"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->OriginalVersion, "nightly-2024-03-15");
  // Unlike regex/semver, the parsed form is the whole entry and not the captured date.
  EXPECT_EQ(v->ParsedVersion, "nightly-2024-03-15");
  auto none = f.search({"stable"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "versions list empty");
  // The digits fit the expression, so the text is captured, but month 13 cannot be read as a date.
  EXPECT_TRUE(f.search({"nightly-2024-13-01"}).error().is(ErrNoValidDateFound));
}

TEST_F(VersionFilterTest, MatchesAndSearchLogging) {
  Filter f{"semver", ">=2"};
  take();
  EXPECT_TRUE(f.Matches({"1.0.0", "2.1.0"}));
  EXPECT_FALSE(f.Matches({"1.0.0"}));
  // Matches turns errors into false, the one for an empty list included.
  EXPECT_FALSE(f.Matches({}));
  EXPECT_EQ(take(), "");
  EXPECT_TRUE(f.Search({"2.1.0"}));
  EXPECT_EQ(take(), "Searching for version matching pattern \">=2\"\n");
}

TEST_F(VersionFilterTest, Rank) {
  Filter f{"semver", ">=1"};
  take();
  // The first round takes 3.0.0 and removes both copies, so the second yields 2.0.0 and not 3.0.0
  // again. The limit of 2 then ends the ranking before 1.0.0.
  auto r = f.Rank({"1.0.0", "3.0.0", "0.5.0", "2.0.0", "3.0.0"}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<Version>{{"3.0.0", "3.0.0"}, {"2.0.0", "2.0.0"}}));
  EXPECT_EQ(take(), "Searching for versions matching pattern \">=1\"\n");

  // More asked for than there are: every distinct match, no error.
  auto all = f.Rank({"1.0.0", "3.0.0", "0.5.0", "3.0.0"}, 10);
  ASSERT_TRUE(all);
  // After two rounds only 0.5.0 remains. It fails ">=1", and that error merely ends the ranking
  // since versions were already found.
  EXPECT_EQ(*all, (std::vector<Version>{{"3.0.0", "3.0.0"}, {"1.0.0", "1.0.0"}}));

  // A count of zero or below asks for nothing and succeeds with an empty list.
  EXPECT_TRUE(f.Rank({"1.0.0"}, 0)->empty());
  EXPECT_TRUE(f.Rank({"1.0.0"}, -1)->empty());
  auto none = f.Rank({"0.1.0"}, 3);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoVersionFound));

  // Ranking by "latest" walks the list from its end: "c", then "a" with its earlier copy removed
  // as well, then "b", after which the list is empty.
  auto latest = Filter{"latest", "latest"}.Rank({"a", "b", "a", "c"}, 5);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->size(), 3u);
  EXPECT_EQ((*latest)[0].OriginalVersion, "c");
  EXPECT_EQ((*latest)[1].OriginalVersion, "a");
  EXPECT_EQ((*latest)[2].OriginalVersion, "b");
}

TEST_F(VersionFilterTest, ManifestRecord) {
  // Keys are matched without regard to case and unknown ones are ignored; writing the record back
  // gives lower-case keys.
  auto f = record::decodeAs<Filter>(Value::parse(
      R"j({"Kind": "regex/semver", "PATTERN": "~1", "strict": true, "Regex": "^v(.*)",
          "ReplaceAll": {"Pattern": "_", "REPLACEMENT": "."}, "unknown": 1})j"));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*f, (Filter{"regex/semver", "~1", true, "^v(.*)", {"_", "."}}));
  EXPECT_EQ(record::toValue(*f, record::Format::YAML).dump(),
            R"j({"kind":"regex/semver","pattern":"~1","strict":true,"regex":"^v(.*)","replaceall":{"pattern":"_","replacement":"."}})j");
  // Empty fields are left out.
  EXPECT_EQ(record::toValue(Filter{"latest"}, record::Format::YAML).dump(), R"({"kind":"latest"})");
  EXPECT_EQ(record::toValue(Filter{}, record::Format::YAML).dump(), "{}");
  // A null value and an empty object both decode to a filter with no field set, which IsZero
  // reports as no versionfilter given.
  EXPECT_TRUE(record::decodeAs<Filter>(Value())->IsZero());
  EXPECT_TRUE(record::decodeAs<Filter>(Value::object())->IsZero());

  // Values are not converted between types: "yes" is no boolean, and the message names the field
  // by its lower-case key. The checks below do the same for a number as text, a text as a map and
  // a list as the filter.
  auto wrong = record::decodeAs<Filter>(Value::parse(R"({"strict": "yes"})"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("'strict'"), std::string::npos) << wrong.error().message();
  EXPECT_FALSE(record::decodeAs<Filter>(Value::parse(R"({"pattern": 1})")));
  EXPECT_FALSE(record::decodeAs<Filter>(Value::parse(R"({"replaceall": "x"})")));
  EXPECT_FALSE(record::decodeAs<Filter>(Value::parse(R"(["semver"])")));
}

}  // namespace
}  // namespace korvatine::core::versionfilter
