/*
 * Checks the Maven version order, the tokens behind it and the pre-release test. One table of
 * pairs serves twice: first against Compare() in both directions, then against Maven's own class
 * in a Java process where one is installed. A new pair in the table is therefore also put to Maven
 * unless it is marked as differing.
 */
#include "pkg/plugins/utils/mavenversion/mavenversion.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace korvatine::plugins::utils::mavenversion {
namespace {

// 99 lies outside -1 to 1, so a failed parse cannot pass for an expected order.
int cmp(const std::string& a, const std::string& b) {
  auto r = Compare(a, b);
  EXPECT_TRUE(r.has_value()) << a << " vs " << b;
  return r ? *r : 99;
}

struct Order {
  const char* a;
  const char* b;
  int want;
  /// False where Maven 3.8's ComparableVersion orders the pair otherwise.
  bool sameInMaven = true;
};

// `want` is the result for (a, b). In "1-0-1" the segment "-0" holds only a null and goes whole,
// which leaves the tokens of "1-1"; Maven 3.8 differs there, hence the false.
const Order kOrders[] = {
    // Trailing nulls vanish.
    {"1.0", "1", 0}, {"1.0.0", "1", 0}, {"1-ga", "1", 0}, {"1.0-final", "1", 0}, {"1-release", "1", 0},
    {"1.0-0", "1", 0}, {"2.0.0.RELEASE", "2", 0}, {"0", "0.0", 0},
    // Qualifiers.
    {"1-SNAPSHOT", "1", -1}, {"1.0-sp", "1.0", 1}, {"1.0-foo", "1.0-sp", 1}, {"1.0-bar", "1.0-foo", -1},
    {"1.0-RC1", "1.0-cr1", 0}, {"1a1", "1-a1", 0}, {"1-a1", "1-alpha-1", 0}, {"1-a", "1", 1},
    {"1-alpha", "1-beta", -1}, {"1-beta", "1-milestone", -1}, {"1-milestone", "1-rc", -1}, {"1-rc", "1-snapshot", -1},
    {"1-snapshot", "1", -1}, {"1-M1", "1-RC1", -1}, {"2.0-RC1", "2.0", -1}, {"2.0-RC1", "1.10", 1},
    // Numbers and their prefixes.
    {"1-1", "1-alpha", 1}, {"1-1", "1", 1}, {"1.1", "1-1", 1}, {"1.0.1", "1.0-1", 1}, {"1.a", "1", 1},
    {"1.9", "1.10", -1}, {"1.010", "1.10", 0}, {"1.99999999999999999999999", "1.99999999999999999999998", 1},
    {"1.123456789012345678901234567890", "1.99999999999999999999", 1},
    // Separators.
    {"1.", "1", 0}, {"1-", "1", 0}, {"1..1", "1.0.1", 0}, {"1-0-1", "1-1", 0, false},
    {"1.0-alpha-1", "1.0-alpha-2", -1}, {"1.0-rc-1", "1.0", -1}, {"1.0-sp-1", "1.0.1", -1}, {"1.1-SNAPSHOT", "1.1", -1},
    {"1.2-jre", "1.2-android", 1}, {"2.0-m3", "2.0-preview", -1}, {"10", "9.9.9", 1},
};

TEST(MavenVersionCompare, Order) {
  for (const auto& o : kOrders) {
    EXPECT_EQ(cmp(o.a, o.b), o.want) << o.a << " vs " << o.b;
    // Swapping the arguments must flip the sign, which catches a rule or a padding that treats the
    // two sides differently.
    EXPECT_EQ(cmp(o.b, o.a), -o.want) << o.b << " vs " << o.a;
  }
}

TEST(MavenVersionCompare, BlankTextsFail) {
  auto r = Compare("", "1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid Maven version \"\"");
  // Here the first version is valid, so the error comes from the second; %q writes the tab as \t.
  r = Compare("1", " \t");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid Maven version \" \\t\"");
  // The first argument is parsed first.
  EXPECT_EQ(Compare(" ", "").error().message(), "invalid Maven version \" \"");
  // A leading blank is part of the first token.
  EXPECT_NE(cmp(" 1.0", "1.0"), 0);
}

TEST(MavenVersionParse, Tokens) {
  auto t = parse("1.0-RC1");
  ASSERT_TRUE(t.has_value());
  // The 0 is gone as the trailing null of its segment, and the last 1 has the prefix '-' from the
  // change from letter to digit.
  std::vector<token> want{{'.', "1", true}, {'-', "rc", false}, {'-', "1", true}};
  EXPECT_EQ(*t, want);
  EXPECT_TRUE(parse("0")->empty());
  EXPECT_EQ(*parse("1b2"), (std::vector<token>{{'.', "1", true}, {'-', "beta", false}, {'-', "2", true}}));
}

TEST(MavenVersionPrerelease, Cases) {
  for (const char* v : {"1.0-SNAPSHOT", "1.0-a1", "1.0-M1", "1.0-beta-1", "1.0-cr1", "2.0-RC1", "3.0-alpha1"})
    EXPECT_TRUE(IsPrerelease(v)) << v;
  // "1.0-a" belongs here because "a" means alpha only before a digit, as in "1.0-a1" above.
  for (const char* v : {"1.0", "1.0-a", "1.0-sp1", "1.0-jre", "1.0-final", "", "  ", "1.0-preview"})
    EXPECT_FALSE(IsPrerelease(v)) << v;
}

// Maven's own ComparableVersion, run by the JVM, orders the pairs alike.
TEST(MavenVersionCompare, AgreesWithMaven) {
  const char* jar = "/usr/share/maven/lib/maven-artifact-3.x.jar";
  if (std::system("command -v java >/dev/null 2>&1") != 0 || !std::fopen(jar, "r"))
    GTEST_SKIP() << "java and Debian's maven are needed";
  std::vector<const Order*> pairs;
  std::string cmd = std::string("java -cp ") + jar + " org.apache.maven.artifact.versioning.ComparableVersion";
  for (const auto& o : kOrders) {
    // Skipped entries must stay out of `pairs` too, since its positions are matched with Maven's
    // output below.
    if (!o.sameInMaven) continue;
    pairs.push_back(&o);
    // The quotes hand each version to Java as one argument; no version in the table holds a quote
    // itself.
    cmd += std::string(" '") + o.a + "' '" + o.b + "'";
  }
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose() waits for Java and gives its exit status, so output of a failed run is not evaluated.
  ASSERT_EQ(::pclose(p), 0) << out;
  // Maven compares every neighbour: line 2k is the pair k.
  std::vector<std::string> verdicts;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("   ", 0) == 0) verdicts.push_back(line);
  // 2n versions have 2n - 1 neighbours: three pairs give five verdicts, of which 0, 2 and 4 are
  // the pairs and 1 and 3 compare the end of one pair with the start of the next.
  ASSERT_EQ(verdicts.size(), 2 * pairs.size() - 1) << out;
  for (size_t k = 0; k < pairs.size(); ++k) {
    const std::string& v = verdicts[2 * k];
    // A verdict with neither sign counts as equal.
    int maven = v.find(" < ") != std::string::npos ? -1 : v.find(" > ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(maven, pairs[k]->want) << v;
  }
}

}  // namespace
}  // namespace korvatine::plugins::utils::mavenversion
