/*
 * Compares the text made by the format functions with exact strings that Go's fmt, strconv and
 * error wrapping would give. The table tests build a vector of got and want pairs, so every call
 * in a table has run before the first comparison. The rest check operand joining, float32
 * rounding, error chains and quoting directly, including results for bad or missing operands.
 */
#include "lib/format/format.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvatine {
namespace {

TEST(Format, VerbsAsGoPrintsThem) {
  struct Case {
    std::string got, want;
  };
  // The keys stand out of order here (z, a, m), so the expected "map[a:... m:... z:1]" shows that
  // maps print sorted by key.
  Value m = Value::parse(R"({"z":1,"a":[1,"x",null],"m":{"k":true}})");
  // Ties round to even: 2.25 with one decimal gives 2.2. String widths and precisions count
  // characters, not bytes: "%8.3s" keeps three accented letters and adds five spaces.
  std::vector<Case> cases = {
      {format("%q is deprecated in favor of %q.", "a", "b"), "\"a\" is deprecated in favor of \"b\"."},
      {format("%s|%d|%t|%v", "x", 42, true, 1.5), "x|42|true|1.5"},
      {format("%5d|%-5s|%05d|%x|%X|%#x", 42, "ab", -42, 255, "hi", 255), "   42|ab   |-0042|ff|6869|0xff"},
      {format("%.2f|%6.1f|%e|%g", 3.14159, 2.25, 1234.5678, 0.00001), "3.14|   2.2|1.234568e+03|1e-05"},
      {format("%v|%v|%v|%v", 1e6, 123456.0, 1e20, 0.1), "1e+06|123456|1e+20|0.1"},
      {format("%v", m), "map[a:[1 x <nil>] m:map[k:true] z:1]"},
      {format("%T|%T|%T|%T", m, "s", 1, Value()), "map[string]interface {}|string|int|<nil>"},
      {format("%v|%s", nullptr, std::vector<std::string>{"a", "b"}), "<nil>|[a b]"},
      {format("%q", std::vector<std::string>{"a", "b"}), "[\"a\" \"b\"]"},
      {format("%d %s", "x"), "%!d(string=x) %!s(MISSING)"},
      {format("%d", 1, "extra"), "1%!(EXTRA string=extra)"},
      {format("100%%"), "100%"},
      {format("%q", "tab\there \"q\" \x01 é \xff"), "\"tab\\there \\\"q\\\" \\x01 é \\xff\""},
      {format("%.3s|%8.3s", "abcdef", "éèêë"), "abc|     éèê"},
      {format("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {format("%+d|% d", 5, 5), "+5| 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// sprint puts a space between two operands only when neither is a string; sprintln puts one there
// regardless.
TEST(Format, SprintJoinsLikeGo) {
  EXPECT_EQ(sprint("a", 1), "a1");
  EXPECT_EQ(sprint(1, 2), "1 2");
  EXPECT_EQ(sprint("a", "b"), "ab");
  EXPECT_EQ(sprintln("a", 1), "a 1\n");
}

// Precision -1 asks for the fewest digits that read back as the same number. With it, 'g' turns to
// an exponent for 123456789, while 'f' writes 1e20 out in full.
TEST(Format, FloatTextMatchesStrconv) {
  EXPECT_EQ(formatFloat(1e21, 'g', -1), "1e+21");
  EXPECT_EQ(formatFloat(100, 'f', -1), "100");
  EXPECT_EQ(formatFloat(1e20, 'f', -1), "100000000000000000000");
  EXPECT_EQ(formatFloat(0.000001, 'e', -1), "1e-06");
  EXPECT_EQ(formatFloat(1.5, 'e', 3), "1.500e+00");
  EXPECT_EQ(formatFloat(0, 'g', -1), "0");
  EXPECT_EQ(formatFloat(-2.5, 'g', -1), "-2.5");
  EXPECT_EQ(formatFloat(123456789.0, 'g', -1), "1.23456789e+08");
  EXPECT_EQ(formatFloat(1.0 / 3, 'g', 3), "0.333");
  EXPECT_EQ(formatFloat(2.5, 'f', 0), "2");
}

// Widths and precisions are bounded as Go bounds them: no huge allocation,
// no overflow, no abort.
TEST(Format, WidthsAndPrecisionsAreBounded) {
  struct Case {
    std::string got, want;
  };
  // An oversized width in the text spoils the verb, so its operand is left over as EXTRA. A bad
  // width taken through "*" is only reported, and the number still prints. A negative one means
  // left-justify: -3 gives "7" and two spaces.
  std::vector<Case> cases = {
      {format("%2000000000d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {format("a%99999999999d", 1), "a%!(NOVERB)%!(EXTRA int=1)"},
      {format("%.99999999999f|", 1.0), "%!(NOVERB)%!(EXTRA float64=1)"},
      {format("%*d", 10000000, 7), "%!(BADWIDTH)7"},
      {format("%*d|", -3, 7), "7  |"},
      {format("%-*d|", 3u, 7), "7  |"},
      {format("%.*d", -1, 7), "%!(BADPREC)7"},
      {format("%*d", "x", 7), "%!(BADWIDTH)7"},
      {format("%*d"), "%!(BADWIDTH)%!d(MISSING)"},
      {format("%.58e", 1e100), "1.0000000000000000159028911097599180468360808563945281389781e+100"},
      {format("%.30g", 0.1), "0.100000000000000005551115123126"},
      {format("%8.3d|%.5x", 7, 255), "     007|000ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  std::string wide = format("%.1000f", 1e300);
  // 1e300 has 301 digits before the point, then come the point and 1000 decimals.
  EXPECT_EQ(wide.size(), 301u + 1 + 1000);
  EXPECT_EQ(wide.substr(0, 20), "10000000000000000525");
  EXPECT_EQ(format("%.400d", 1).size(), 400u);
}

TEST(Format, Float32BeyondItsRangeIsInfinite) {
  EXPECT_EQ(formatFloat(1e300, 'g', -1, 32), "+Inf");
  EXPECT_EQ(formatFloat(-1e39, 'e', 3, 32), "-Inf");
  EXPECT_EQ(formatFloat(3.4028234663852886e38, 'g', -1, 32), "3.4028235e+38");
  EXPECT_EQ(format("%v|%v", static_cast<float>(1.5), toFloat32(1e100)), "1.5|+Inf");
  // This value lies exactly halfway between the largest float and 2^128, and the tie goes to
  // infinity. The next line's value is one double step below halfway, so it rounds down to the
  // largest float.
  EXPECT_TRUE(std::isinf(toFloat32(-0x1.ffffffp127)));
  EXPECT_EQ(toFloat32(0x1.fffffefffffffp127), 0x1.fffffep127f);
}

TEST(Format, ErrorfWrapsOperandsOfW) {
  Error base("not found");
  Error wrapped = errorf("reading json file: %w", base);
  EXPECT_EQ(wrapped.message(), "reading json file: not found");
  EXPECT_TRUE(wrapped.is(base));
  Error twice = errorf("loading: %w", wrapped);
  EXPECT_TRUE(twice.is(base));
  // %v copies only the text of the error, so the message matches but the chain to base is cut.
  Error plain = errorf("loading: %v", base);
  EXPECT_FALSE(plain.is(base));
  EXPECT_EQ(plain.message(), "loading: not found");
}

TEST(Quote, RoundTrips) {
  for (std::string s : {"", "plain", "a\"b\\c", "line\nbreak", "é\u2028", "\x7f"}) {
    auto back = unquote(quote(s));
    ASSERT_TRUE(back.has_value()) << s;
    EXPECT_EQ(*back, s);
  }
  // A no-break space is valid UTF-8 but is escaped, as it would look like a plain space.
  EXPECT_EQ(quote("\u00a0"), "\"\\u00a0\"");
  EXPECT_EQ(quote("a\"b\\c\t~ \x7f\x01é'"), R"("a\"b\\c\t~ \x7f\x01é'")");
  EXPECT_EQ(quoteToASCII("é"), "\"\\u00e9\"");
  EXPECT_FALSE(unquote("\"unterminated").has_value());
}

}  // namespace
}  // namespace korvatine
