/*
 * Checks parsing, ordering and specifier matching through the public interface, mostly with tables
 * whose rows pair an input with its expected outcome. Versions that a test takes for granted go
 * through one helper, which reports a parse failure by itself. Specifier rows go through the set
 * parser, so commas and "||" are exercised together with the single operators.
 */
#include "lib/pep440/pep440.hpp"

#include <gtest/gtest.h>

namespace korvatine::pep440 {
namespace {

// A failed expectation does not stop the test, so an empty Version is returned to avoid reading a
// missing result; the failure is still recorded with the text.
Version V(std::string_view s) {
  auto v = Version::Parse(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : Version();
}

// Each valid row must print in normal form and still return its input untouched, blanks included.
// Each invalid row must fail with the input quoted in the message.
TEST(Pep440Test, ParseAndNormalForm) {
  struct Case {
    const char* in;
    const char* normal;  // nullptr: invalid
  };
  for (const Case& c : std::vector<Case>{
           {"1.0", "1.0"},
           {"v1.0", "1.0"},
           {" 1.0 ", "1.0"},
           {"01.002.0", "1.2.0"},
           {"1.0a1", "1.0a1"},
           {"1.0-ALPHA.1", "1.0a1"},
           {"1.0beta", "1.0b0"},
           {"1.0c2", "1.0rc2"},
           {"1.0-pre3", "1.0rc3"},
           {"1.0preview4", "1.0rc4"},
           {"1.0.RC_5", "1.0rc5"},
           {"1.0-1", "1.0.post1"},
           {"1.0.post", "1.0.post0"},
           {"1.0rev2", "1.0.post2"},
           {"1.0-r3", "1.0.post3"},
           {"1.0.dev", "1.0.dev0"},
           {"1.0-dev_4", "1.0.dev4"},
           {"2!1.0rc1.post2.dev3", "2!1.0rc1.post2.dev3"},
           {"0!1.0", "1.0"},
           {"1.0+Ubuntu-1_007", "1.0+ubuntu.1.7"},
           {"1.0.0.0.1", "1.0.0.0.1"},
           {"", nullptr},
           {"1.0-", nullptr},
           {"1.0+", nullptr},
           {"a1.0", nullptr},
           {"1.0.x", nullptr},
           {"1..0", nullptr},
           {"latest", nullptr},
           {"1.0 beta", nullptr},
       }) {
    auto v = Version::Parse(c.in);
    if (c.normal) {
      ASSERT_TRUE(v) << c.in << ": " << v.error().message();
      EXPECT_EQ(v->String(), c.normal) << c.in;
      EXPECT_EQ(v->Original(), c.in);
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message(), "invalid version: \"" + std::string(c.in) + "\"");
    }
  }
  // One version with every segment present, to show what each narrower form leaves out.
  auto v = V("1!2.3rc1.post4.dev5+abc.6");
  EXPECT_EQ(v.Public(), "1!2.3rc1.post4.dev5");
  EXPECT_EQ(v.BaseVersion(), "1!2.3");
  EXPECT_EQ(v.Local(), "abc.6");
  EXPECT_TRUE(v.IsPrerelease());
  EXPECT_TRUE(v.IsDevrelease());
  EXPECT_TRUE(v.IsPostrelease());
  // A post release alone is not a pre-release, whereas a dev release alone counts as one.
  EXPECT_FALSE(V("1.0.post1").IsPrerelease());
  EXPECT_TRUE(V("1.0.dev1").IsPrerelease());
}

TEST(Pep440Test, Ordering) {
  // The order PEP 440 gives as its example, plus epochs and local versions.
  std::vector<std::string> ordered = {
      "1.0.dev456", "1.0a1", "1.0a2.dev456", "1.0a12.dev456", "1.0a12", "1.0b1.dev456", "1.0b2",
      "1.0b2.post345.dev456", "1.0b2.post345", "1.0rc1.dev456", "1.0rc1", "1.0", "1.0+abc.5", "1.0+abc.7",
      "1.0+5", "1.0.post456.dev34", "1.0.post456", "1.0.15", "1.1.dev1", "1!0.1"};
  // Only neighbours are compared, so a new entry must be inserted at its exact place in the list.
  for (size_t i = 0; i + 1 < ordered.size(); ++i)
    EXPECT_LT(V(ordered[i]), V(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  // These pairs differ in text but compare equal, by ignored trailing zeros and by an implied
  // number 0; the nonzero fourth part below breaks the tie.
  EXPECT_EQ(V("1.0"), V("1.0.0"));
  EXPECT_EQ(V("1.0a"), V("1.0alpha0"));
  EXPECT_LT(V("1.0"), V("1.0.0.1"));
}

TEST(Pep440Test, SpecifierChecks) {
  struct Case {
    const char* spec;
    const char* version;
    bool want;
  };
  // Several rows sit on the edges where plain ordering would give another answer: 3.1rc1 sorts
  // below 3.1 yet fails "<3.1", and 3.1.post0 sorts above it yet fails ">3.1".
  for (const Case& c : std::vector<Case>{
           {"==1.0", "1.0.0", true},
           {"==1.0", "1.0+local", true},
           {"==1.0+local", "1.0", false},
           {"==1.0.*", "1.0.5", true},
           {"==1.0.*", "1.0rc1", true},
           {"==1.0.*", "1.1", false},
           {"==1.*", "1", true},
           {"!=1.0.*", "1.1", true},
           {"!=1.0", "1.0", false},
           {"~=1.4", "1.9", true},
           {"~=1.4", "2.0", false},
           {"~=1.4", "1.3", false},
           {"~=1.4.2", "1.4.9", true},
           {"~=1.4.2", "1.5.0", false},
           {"~=2.2.post3", "2.3", true},
           {">=1.0", "1.0", true},
           {">=1.0", "1.0+local", true},
           {"<=1.0", "1.0+local", true},
           {"<1.0", "0.9", true},
           {"<3.1", "3.1.dev0", false},
           {"<3.1", "3.1rc1", false},
           {"<3.1", "3.0.dev0", true},
           {"<3.1rc2", "3.1rc1", true},
           {">3.1", "3.1.post0", false},
           {">3.1", "3.2.post0", true},
           {">3.1", "3.1+local", false},
           {">3.1.post1", "3.1.post2", true},
           {">=1.0, <2.0", "1.5", true},
           {">=1.0, <2.0", "2.0", false},
           {">= 1.0 , != 1.5", "1.5", false},
           {"===1.0", "1.0", true},
           {"===1.0", "1.0.0", false},
           {"<1 || >=3", "2", false},
           {"<1 || >=3", "3.1", true},
           {">=2.0rc1", "2.0rc2", true},
           {">=1.0", "2.0rc1", true},  // pre-releases are the caller's choice
       }) {
    auto s = Specifiers::Parse(c.spec);
    ASSERT_TRUE(s) << c.spec << ": " << s.error().message();
    EXPECT_EQ(s->Check(V(c.version)), c.want) << c.spec << " on " << c.version;
  }
}

TEST(Pep440Test, SpecifierSyntaxErrors) {
  // Each text breaks a different rule, for example "~=1" has a single release part, ">=1.0.*" puts
  // a wildcard on an ordered operator, "<1.0+local" carries a local segment, and ">=1.0 || "
  // leaves its second set empty.
  for (const char* bad : {"1.0", "=1.0", "*", "~=1", ">=1.0.*", "<1.0+local", "~=1.0.*", ">=", "==1.0.*.1",
                          ">=1.0 || ", "latest", ">=x", "=== 1 2"}) {
    EXPECT_FALSE(Specifiers::Parse(bad)) << bad;
  }
  // The message names only the specifier that failed, trimmed, and not the whole set.
  auto s = Specifiers::Parse(">=1.0, <x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid specifier: \"<x\"");
  EXPECT_TRUE(Specifiers::Parse("  >=1.0 ,, <2  "));
  EXPECT_TRUE(Specifiers::Parse("==1.0.*, !=1.0.3 || ~=2.1"));
  // The blank after the operator goes, but the "v" stays, since the version text is kept as
  // written and not normalised.
  auto one = Specifier::Parse(">= v1.0");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Operator(), ">=");
  EXPECT_EQ(one->VersionText(), "v1.0");
  EXPECT_EQ(one->String(), ">=v1.0");
}

}  // namespace
}  // namespace korvatine::pep440
