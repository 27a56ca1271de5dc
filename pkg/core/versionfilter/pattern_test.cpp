/*
 * Pins the exact pattern texts produced for a filter in its three modes, and those of the free
 * bounding functions. Most tests run a table of patterns against a release, a pre-release or an
 * unusable current version and compare strings, so a change in spacing or in the order of
 * comparators fails them even when the meaning is the same.
 */
#include <gtest/gtest.h>

#include "lib/format/format.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::core::versionfilter {
namespace {

// The patterns of a filter in the three modes, or the error texts.
std::vector<std::string> modes(const Filter& f, const std::string& current) {
  std::vector<std::string> out;
  // The order is plain, without downgrade, allowing downgrade; the expected lists in the tables
  // rely on it. A failure becomes text, so one comparison covers results and errors alike.
  for (auto r : {f.GreaterThanPattern(current), f.GreaterThanPatternWithoutDowngrade(current),
                 f.GreaterThanPatternAllowingDowngrade(current)})
    out.push_back(r ? *r : "error: " + r.error().message());
  return out;
}

// The plain and downgrade columns differ only for the empty pattern and "*", where the plain mode
// still bounds at the current version. In the middle column "~1.2" gains a bound because it does
// not parse to a lower bound of 1.2.3 or more, while ">=1.3" stays, as 1.3.0 is already above
// 1.2.3.
TEST(VersionPatternTest, SemverTableForCurrent123) {
  struct Case {
    const char* pattern;
    const char* plain;
    const char* withoutDowngrade;
    const char* allowingDowngrade;
  };
  for (const Case& c : std::vector<Case>{
           {"major", ">=1", ">=1.2.3", ">=1"},
           {"minor", "1.x", ">=1.2.3, 1.x", "1.x"},
           {"patch", "1.2.x", ">=1.2.3, 1.2.x", "1.2.x"},
           {"majoronly", "1.2.3 || >1", "1.2.3 || >1", "1.2.3 || >1"},
           {"minoronly", "1.2.3 || >1.2 < 2", "1.2.3 || >1.2 < 2", "1.2.3 || >1.2 < 2"},
           {"prerelease", ">=1.2.3-0 <= 1.2.3", ">=1.2.3, >=1.2.3-0 <= 1.2.3", ">=1.2.3-0 <= 1.2.3"},
           {"", ">=1.2.3", ">=1.2.3", "*"},
           {"*", ">=1.2.3", ">=1.2.3", "*"},
           {"~1.2", "~1.2", ">=1.2.3, ~1.2", "~1.2"},
           {">=1.3", ">=1.3", ">=1.3", ">=1.3"},
       }) {
    EXPECT_EQ(modes(Filter{"semver", c.pattern}, "1.2.3"),
              (std::vector<std::string>{c.plain, c.withoutDowngrade, c.allowingDowngrade}))
        << c.pattern;
  }
}

// Patterns built from the parsed version lose the v. The two "only" words insert the current text
// itself, so the v survives in "v1.2.3 || >1".
TEST(VersionPatternTest, LeadingVDroppedOnlyInNormalForms) {
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"major", {">=1", ">=1.2.3", ">=1"}},
           {"minor", {"1.x", ">=1.2.3, 1.x", "1.x"}},
           {"majoronly", {"v1.2.3 || >1", "v1.2.3 || >1", "v1.2.3 || >1"}},
           {"minoronly", {"v1.2.3 || >1.2 < 2", "v1.2.3 || >1.2 < 2", "v1.2.3 || >1.2 < 2"}},
           {"*", {">=1.2.3", ">=1.2.3", "*"}},
           {"~1.2", {"~1.2", ">=1.2.3, ~1.2", "~1.2"}},
       }) {
    EXPECT_EQ(modes(Filter{"semver", c.pattern}, "v1.2.3"), c.want) << c.pattern;
  }
}

// With a pre-release as current version the range words end in -0 and so name pre-releases
// themselves. The filter bounds "*" and the empty pattern at 1.2.3-rc.1, whereas BoundPattern puts
// the same patterns at 1.2.3.
TEST(VersionPatternTest, PrereleaseCurrentVersion) {
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"*", {">=1.2.3-rc.1", ">=1.2.3-rc.1", ">=0.0.0-0"}},
           {"", {">=1.2.3-rc.1", ">=1.2.3-rc.1", ">=0.0.0-0"}},
           {"major", {">=1.x.x-0", ">=1.2.3-rc.1, >=1.x.x-0", ">=1.x.x-0"}},
           {"minor", {"1.x.x-0", ">=1.2.3-rc.1, 1.x.x-0", "1.x.x-0"}},
           {"patch", {"1.2.x-0", ">=1.2.3-rc.1, 1.2.x-0", "1.2.x-0"}},
           {"majoronly", {"1.2.3-rc.1 || >1.2.3-rc.1", "1.2.3-rc.1 || >1.2.3-rc.1", "1.2.3-rc.1 || >1.2.3-rc.1"}},
           {"minoronly",
            {"1.2.3-rc.1 || >1.2.x-0 < 2", "1.2.3-rc.1 || >1.2.x-0 < 2", "1.2.3-rc.1 || >1.2.x-0 < 2"}},
           {"prerelease",
            {">=1.2.3-rc.1 <= 1.2.3", ">=1.2.3-rc.1, >=1.2.3-rc.1 <= 1.2.3", ">=1.2.3-rc.1 <= 1.2.3"}},
           // A pattern that names no pre-release is bounded at the release.
           {"~1.2", {"~1.2", ">=1.2.3, ~1.2", "~1.2"}},
           // One that does is bounded at the pre-release itself.
           {">=1.2.0-0", {">=1.2.0-0", ">=1.2.3-rc.1, >=1.2.0-0", ">=1.2.0-0"}},
       }) {
    EXPECT_EQ(modes(Filter{"semver", c.pattern}, "1.2.3-rc.1"), c.want) << c.pattern;
  }
}

// For an empty pattern or "*", the current text may be a constraint and is then returned in all
// three modes. "main" is neither a version nor a constraint, so the error carries that text for
// callers that look at its type.
TEST(VersionPatternTest, CurrentThatIsNotAVersion) {
  EXPECT_EQ(modes(Filter{"semver", "*"}, "~1.2"), (std::vector<std::string>{"~1.2", "~1.2", "~1.2"}));
  EXPECT_EQ(modes(Filter{"semver", ""}, ">=1, <2"), (std::vector<std::string>{">=1, <2", ">=1, <2", ">=1, <2"}));
  auto r = Filter{"semver", "*"}.GreaterThanPattern("main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "wrong semantic versioning constraint \"main\"");
  ASSERT_NE(r.error().as<ErrIncorrectSemVerConstraint>(), nullptr);
  EXPECT_EQ(r.error().as<ErrIncorrectSemVerConstraint>()->SemVerConstraint, "main");

  // The update-range words need a version.
  for (const char* word : {"major", "minor", "patch", "majoronly", "minoronly", "prerelease"}) {
    // The words take the major, minor and patch numbers from the current version, so here the
    // parser's own error comes through instead of the constraint error.
    auto w = Filter{"semver", word}.GreaterThanPatternWithoutDowngrade("main");
    ASSERT_FALSE(w) << word;
    EXPECT_EQ(w.error().message(), "Invalid Semantic Version");
  }
  // Any other pattern is left alone when the current text is unusable.
  EXPECT_EQ(modes(Filter{"semver", "~1.2"}, "main"), (std::vector<std::string>{"~1.2", "~1.2", "~1.2"}));
}

TEST(VersionPatternTest, OtherKinds) {
  // The pattern of this kind is ignored: 1.2.3 is dropped and the fixed word comes back.
  EXPECT_EQ(modes(Filter{"latest", "1.2.3"}, "1.0.0"), (std::vector<std::string>{"latest", "latest", "latest"}));
  for (const char* kind : {"regex", "time", "regex/time", "regex/semver"})
    EXPECT_EQ(modes(Filter{kind, "^v1"}, "anything"), (std::vector<std::string>{"^v1", "^v1", "^v1"})) << kind;
  // "lex" is refused here just like a name that does not exist, since no ordering pattern is built
  // for it.
  for (const char* kind : {"lex", "nope"}) {
    auto r = Filter{kind, "x"}.GreaterThanPattern("1.0.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), format("unsupported version kind %q", kind));
    EXPECT_NE(r.error().as<ErrUnsupportedVersionKind>(), nullptr);
  }
}

TEST(VersionPatternTest, Pep440) {
  struct Case {
    const char* pattern;
    const char* current;
    const char* withoutDowngrade;
  };
  for (const Case& c : std::vector<Case>{
           {"~=1.4", "1.4.2", ">=1.4.2, ~=1.4"},
           {"*", "2.0rc1", ">=2.0"},
           {"", "2.0rc1", ">=2.0"},
           {" * ", "1.4.2", ">=1.4.2"},
           {">=2.0rc1", "2.0rc1", ">=2.0rc1, >=2.0rc1"},
           {"==2.0rc2.*", "2.0rc1", ">=2.0, ==2.0rc2.*"},  // ".*" after a pre-release is no valid specifier
           {"<3 || >=4", "2.1", ">=2.1, <3 || >=2.1, >=4"},
           {"*", "1.0.post1.dev2", ">=1.0.post1"},
           {"*", "1.0rc1.post1", ">=1.0"},
           {"*", "1.4.2+ubuntu1", ">=1.4.2"},
           {"*", "1!2.0.dev1", ">=1!2.0"},
       }) {
    Filter f{"pep440", c.pattern};
    auto r = f.GreaterThanPatternWithoutDowngrade(c.current);
    // This row fails when the pattern is checked, before any floor is computed, so its expected
    // text in the table is never compared. Wrapping the pattern in a string compares characters,
    // not pointers.
    if (std::string(c.pattern) == "==2.0rc2.*") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                "\"==2.0rc2.*\" is not a PEP 440 specifier: invalid specifier: \"==2.0rc2.*\"");
      continue;
    }
    ASSERT_TRUE(r) << c.pattern << " at " << c.current << ": " << r.error().message();
    EXPECT_EQ(*r, c.withoutDowngrade) << c.pattern << " at " << c.current;
    // The other modes keep the pattern.
    EXPECT_EQ(*f.GreaterThanPattern(c.current), c.pattern);
    EXPECT_EQ(*f.GreaterThanPatternAllowingDowngrade(c.current), c.pattern);
  }
  // The current version is parsed before the pattern, so its error is reported first; the second
  // case needs a valid version to reach the specifier check.
  auto notVersion = Filter{"pep440", "*"}.GreaterThanPatternWithoutDowngrade("main");
  ASSERT_FALSE(notVersion);
  EXPECT_EQ(notVersion.error().message(), "\"main\" is not a PEP 440 version: invalid version: \"main\"");
  auto notSpec = Filter{"pep440", "latest"}.GreaterThanPatternWithoutDowngrade("1.0");
  ASSERT_FALSE(notSpec);
  EXPECT_EQ(notSpec.error().message(), "\"latest\" is not a PEP 440 specifier: invalid specifier: \"latest\"");
}

TEST(VersionPatternTest, BoundPattern) {
  struct Case {
    const char* pattern;
    const char* current;
    const char* bound;
    const char* accepting;
  };
  for (const Case& c : std::vector<Case>{
           {"*", "1.2.3-rc.1", ">=1.2.3", ">=1.2.3-rc.1"},
           {"", "1.2.3-rc.1", ">=1.2.3", ">=1.2.3-rc.1"},
           {">=0.0.0-0", "1.2.3-rc.1", ">=1.2.3-rc.1", ">=1.2.3-rc.1"},
           {">=0.0.0-0", "1.2.3", ">=1.2.3, >=0.0.0-0", ">=1.2.3, >=0.0.0-0"},
           {"*", "1.2.3", ">=1.2.3", ">=1.2.3"},
           {"~1.2 || >=2", "1.2.3", ">=1.2.3, ~1.2 || >=2", ">=1.2.3, ~1.2 || >=2"},
           {"  ^1.0  ", "1.2.3", ">=1.2.3, ^1.0", ">=1.2.3, ^1.0"},
           {"^1.2.3", "1.2.3", "^1.2.3", "^1.2.3"},
           {"1.2.3", "1.2.3", "1.2.3", "1.2.3"},        // a bare version is a bound
           {"=1.2.4", "1.2.3", "=1.2.4", "=1.2.4"},
           {"<2", "1.2.3", ">=1.2.3, <2", ">=1.2.3, <2"},
           {"!=1.5.0", "1.2.3", ">=1.2.3, !=1.5.0", ">=1.2.3, !=1.5.0"},
           {">= 1.3, < 2", "1.2.3", ">= 1.3, < 2", ">= 1.3, < 2"},
           {"1.3 - 1.5", "1.2.3", "1.3 - 1.5", "1.3 - 1.5"},
           {"1.0 - 1.5", "1.2.3", ">=1.2.3, 1.0 - 1.5", ">=1.2.3, 1.0 - 1.5"},
           {"1.x", "1.2.3", ">=1.2.3, 1.x", ">=1.2.3, 1.x"},
           {">1.2", "1.2.3", ">=1.2.3, >1.2", ">=1.2.3, >1.2"},
           // Floor with a pre-release: a bound without one does not count.
           {">=1.3", "1.2.3-rc.1", ">=1.3", ">=1.2.3-rc.1, >=1.3"},
           {">=1.3.0-0", "1.2.3-rc.1", ">=1.3.0-0", ">=1.3.0-0"},
           {">=1.2.3-rc.1+build", "1.2.3-rc.1", ">=1.2.3-rc.1+build", ">=1.2.3-rc.1+build"},
           // Input it cannot use comes back unchanged.
           {"latest", "1.2.3", "latest", "latest"},
           {"~1.2", "main", "~1.2", "~1.2"},
       }) {
    // Both functions return plain strings, so unusable input shows up as an unchanged pattern and
    // not as a failure.
    EXPECT_EQ(BoundPattern(c.pattern, c.current), c.bound) << c.pattern << " at " << c.current;
    EXPECT_EQ(BoundPatternAcceptingPrereleases(c.pattern, c.current), c.accepting) << c.pattern << " at " << c.current;
  }
}

// "v2-beta" parses despite its v and missing numbers and counts as a pre-release. "main" and the
// empty text do not parse and fall back to "*".
TEST(VersionPatternTest, UnboundedPattern) {
  EXPECT_EQ(UnboundedPattern("1.2.3-rc.1"), ">=0.0.0-0");
  EXPECT_EQ(UnboundedPattern("v2-beta"), ">=0.0.0-0");
  EXPECT_EQ(UnboundedPattern("1.2.3"), "*");
  EXPECT_EQ(UnboundedPattern("main"), "*");
  EXPECT_EQ(UnboundedPattern(""), "*");
}

}  // namespace
}  // namespace korvatine::core::versionfilter
