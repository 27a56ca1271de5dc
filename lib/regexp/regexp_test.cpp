/*
 * Pins down what callers can observe of Regexp and QuoteMeta: error texts, group numbering, byte
 * offsets, empty matches and template expansion. The first test inspects the Result of Compile;
 * the others compile with MustCompile and compare results with literal expected values. No state
 * is shared between the tests, so their order does not matter.
 */
#include "lib/regexp/regexp.hpp"

#include <gtest/gtest.h>

namespace korvatine::regexp {
namespace {

TEST(RegexpTest, CompileErrorsReadAsGo) {
  struct Case {
    const char* expr;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"(a", "error parsing regexp: missing closing ): `(a`"},
           {"a)", "error parsing regexp: unexpected ): `a)`"},
           {"(a)\\1", "error parsing regexp: invalid escape sequence: `\\1`"},
           {"[z-a]", "error parsing regexp: invalid character class range: `z-a`"},
           {"*", "error parsing regexp: missing argument to repetition operator: `*`"},
           {"a{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
           {"foo(?=bar)", "error parsing regexp: invalid or unsupported Perl syntax: `(?=`"},
       }) {
    auto r = Regexp::Compile(c.expr);
    // ASSERT stops the test here, because the next line reads r.error(), which has a meaning only
    // after a failure.
    ASSERT_FALSE(r) << c.expr;
    EXPECT_EQ(r.error().message(), c.message) << c.expr;
  }
  EXPECT_TRUE(Regexp::Compile("(?P<year>\\d{4})-(?P<mon>\\d\\d)"));
  EXPECT_THROW(Regexp::MustCompile("("), std::invalid_argument);
}

TEST(RegexpTest, FindAndGroups) {
  auto re = Regexp::MustCompile("(?P<key>[a-z]+)=(\\d+)?");
  EXPECT_EQ(re.NumSubexp(), 2);
  EXPECT_EQ(re.SubexpNames(), (std::vector<std::string>{"", "key", ""}));
  EXPECT_EQ(re.SubexpIndex("key"), 1);
  EXPECT_EQ(re.SubexpIndex("nope"), -1);
  EXPECT_TRUE(re.MatchString("x a=1"));
  EXPECT_FALSE(re.MatchString("A=1"));
  // Both "ab=12" and "c=" match; the leftmost one wins.
  EXPECT_EQ(re.FindString("x ab=12 c="), "ab=12");
  EXPECT_EQ(re.FindStringIndex("x ab=12"), (std::vector<int>{2, 7}));
  EXPECT_EQ(re.FindStringSubmatch("c="), (std::vector<std::string>{"c=", "c", ""}));
  // The pairs are 0-2 for the whole match, 0-1 for key, and -1,-1 for group 2, which took no part.
  // The string form above can only show that as "".
  EXPECT_EQ(re.FindStringSubmatchIndex("c="), (std::vector<int>{0, 2, 0, 1, -1, -1}));
  EXPECT_TRUE(re.FindStringSubmatch("none").empty());
  EXPECT_EQ(re.FindAllString("a=1 b=2 c=3", 2), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(re.FindAllString("a=1 b=2 c=3", -1).size(), 3u);
  EXPECT_EQ(re.FindAllStringSubmatch("a=1 b=", -1),
            (std::vector<std::vector<std::string>>{{"a=1", "a", "1"}, {"b=", "b", ""}}));
  // The text before the search position stays context for anchors.
  EXPECT_EQ(Regexp::MustCompile("^a").FindAllString("aaa", -1), (std::vector<std::string>{"a"}));
  // The x at offset 3 follows y, so no word boundary precedes it.
  EXPECT_EQ(Regexp::MustCompile("\\bx").FindAllStringIndex("x yx x", -1),
            (std::vector<std::vector<int>>{{0, 1}, {5, 6}}));
}

TEST(RegexpTest, EmptyMatchesFollowGo) {
  auto re = Regexp::MustCompile("a*");
  // Trace: empty match at 0, b copied, "aaa" replaced, the empty match at 4 dropped because it
  // touches the previous match, c copied, empty match at the end.
  EXPECT_EQ(re.ReplaceAllString("baaac", "-"), "-b-c-");
  EXPECT_EQ(re.FindAllString("baaac", -1), (std::vector<std::string>{"", "aaa", ""}));
  // é is two bytes, but an empty match advances by a whole character, so five characters give six
  // dots.
  EXPECT_EQ(Regexp::MustCompile("").ReplaceAllString("héllo", "."), ".h.é.l.l.o.");
  EXPECT_EQ(Regexp::MustCompile("x*").ReplaceAllString("", "-"), "-");
}

TEST(RegexpTest, ReplacementExpansion) {
  auto re = Regexp::MustCompile("(?P<key>[a-z]+)=(?P<val>\\d+)");
  struct Case {
    const char* tmpl;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"${val}:${key}", "1:a 22:bb c=x"},
           {"$2:$1", "1:a 22:bb c=x"},
           {"$1x", "  c=x"},  // the group "1x" does not exist
           {"${1}x", "ax bbx c=x"},
           {"$$1", "$1 $1 c=x"},
           {"$missing|", "| | c=x"},
           {"$", "$ $ c=x"},
           {"${key", "${key ${key c=x"},  // unclosed brace: "$" kept
           {"$9", "  c=x"},
           {"$01", "  c=x"},  // leading zero: a name, not a number
           {"$val", "1 22 c=x"},
           {"[$0]", "[a=1] [bb=22] c=x"},
       }) {
    // "c=x" has no digit after the "=", so it never matches and must come through unchanged for
    // every template.
    EXPECT_EQ(re.ReplaceAllString("a=1 bb=22 c=x", c.tmpl), c.want) << c.tmpl;
  }
  EXPECT_EQ(re.ReplaceAllLiteralString("a=1 b=2", "$1"), "$1 $1");
  EXPECT_EQ(re.ReplaceAllStringFunc("a=1 b=2", [](std::string_view m) { return std::string(m.size(), '*'); }),
            "*** ***");
  auto m = re.FindStringSubmatchIndex("k=7");
  // m is {0, 3, 0, 1, 2, 3}: $val copies bytes 2-3 of the source and $key bytes 0-1, behind the
  // text already in dst.
  EXPECT_EQ(re.ExpandString("pre:", "$val/$key", "k=7", m), "pre:7/k");
  // Names may hold any letter or digit.
  auto uni = Regexp::MustCompile("(?P<é>a)");
  EXPECT_EQ(uni.ReplaceAllString("ab", "[${é}]"), "[a]b");
}

TEST(RegexpTest, QuoteMeta) {
  EXPECT_EQ(QuoteMeta("1.2+[x]{y}(z)|^$*?\\"), "1\\.2\\+\\[x\\]\\{y\\}\\(z\\)\\|\\^\\$\\*\\?\\\\");
  auto re = Regexp::MustCompile(QuoteMeta("a.b"));
  EXPECT_TRUE(re.MatchString("a.b"));
  EXPECT_FALSE(re.MatchString("axb"));
}

}  // namespace
}  // namespace korvatine::regexp
