/*
 * Checks the version functions against tables of accepted and refused forms, pairs in precedence
 * order and one mixed list to sort.
 */
#include "lib/gomod/version.hpp"

#include <gtest/gtest.h>

namespace korvatine::gomod {
namespace {

TEST(GoModVersion, CanonicalForms) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* canonicalVersion;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"v1", "v1.0.0", "v1.0.0"},
           {"v1.2", "v1.2.0", "v1.2.0"},
           {"v1.2.3-rc.1+meta", "v1.2.3-rc.1", "v1.2.3-rc.1"},
           {"v2.0.0+incompatible", "v2.0.0", "v2.0.0+incompatible"},
           {"1.2.3", "", ""},
           {"v01.2.3", "", ""},
           {"v1.2-rc1", "", ""},
           {"v1.2.3-01", "", ""},
           {"v1.2.3-", "", ""},
           {"v1.2.3+", "", ""},
           {"v1.2.3-a..b", "", ""},
           {"", "", ""},
       }) {
    EXPECT_EQ(Canonical(c.in), c.canonical) << c.in;
    EXPECT_EQ(CanonicalVersion(c.in), c.canonicalVersion) << c.in;
    // An empty expected canonical form marks the input as invalid, so its first character being
    // nonzero is also the expected answer of IsValid.
    EXPECT_EQ(IsValid(c.in), *c.canonical != 0) << c.in;
  }
}

TEST(GoModVersion, OrderAndSort) {
  // These pairs differ where plain text order would mislead: as text, "v1.10.0" would come before
  // "v1.9.0" and "rc.10" before "rc.2".
  EXPECT_LT(Compare("v1.9.0", "v1.10.0"), 0);
  EXPECT_LT(Compare("v1.2.0-rc.1", "v1.2.0"), 0);
  EXPECT_LT(Compare("v1.2.0-rc.2", "v1.2.0-rc.10"), 0);
  EXPECT_LT(Compare("v1.2.0-alpha", "v1.2.0-alpha.1"), 0);
  EXPECT_LT(Compare("v1.2.0-1", "v1.2.0-a"), 0);
  EXPECT_EQ(Compare("v1.2", "v1.2.0+build"), 0);
  EXPECT_LT(Compare("bad", "v0.0.1"), 0);
  EXPECT_EQ(Compare("bad", "worse"), 0);
  // "v1.2" stands after "v1.2.0" here and before it in the result: the two have equal precedence,
  // so the text decides, as it does for the invalid "a" and "x".
  std::vector<std::string> v{"v1.10.0", "x", "v1.2.0", "v1.2", "v1.2.0-rc.1", "a", "v0.0.0-20240101000000-abcdefabcdef"};
  Sort(v);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "x", "v0.0.0-20240101000000-abcdefabcdef", "v1.2.0-rc.1", "v1.2",
                                         "v1.2.0", "v1.10.0"}));
}

TEST(GoModVersion, PseudoVersionsAndGoVersions) {
  EXPECT_TRUE(IsPseudoVersion("v0.0.0-20240102150405-abcdef123456"));
  EXPECT_TRUE(IsPseudoVersion("v1.2.4-0.20240102150405-abcdef123456"));
  EXPECT_TRUE(IsPseudoVersion("v1.2.4-rc.1.0.20240102150405-abcdef123456"));
  EXPECT_FALSE(IsPseudoVersion("v1.2.3"));
  EXPECT_FALSE(IsPseudoVersion("v1.2.3-rc.1"));
  EXPECT_FALSE(IsPseudoVersion("0.0.0-20240102150405-abcdef123456"));
  // The time part has 13 digits, one short of the 14 a pseudo-version needs.
  EXPECT_FALSE(IsPseudoVersion("v0.0.0-2024010215040-abcdef123456"));
  for (const char* ok : {"1.21", "1.21.0", "1.22rc1", "2.0"}) EXPECT_TRUE(IsGoVersion(ok)) << ok;
  for (const char* bad : {"1", "v1.21", "1.021", "1.21.", "01.2", "1.21.0.1", "go1.21"}) EXPECT_FALSE(IsGoVersion(bad)) << bad;
}

}  // namespace
}  // namespace korvatine::gomod
