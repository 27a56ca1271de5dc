/*
 * Runs tables of texts through the requirement parser and the two functions that read a
 * constraint, covering odd spacing, markers, wildcards and refused input. The expected values
 * record what the code returns for malformed text as well, so a changed pattern shows up here
 * first.
 */
#include "pkg/plugins/autodiscovery/pyproject/pep508.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::autodiscovery::pyproject {
namespace {

TEST(PEP508, Requirements) {
  struct Case {
    const char* text;
    pythonDependency want;
  };
  // The version is the first number anywhere in the constraint, which is why "@@@>=a.0" gives "0".
  // Only a, b and rc suffixes belong to it, so "<=3.post1" gives "3".
  for (const auto& c : std::vector<Case>{
           {"requests[socks]>=2.31,<3 ; python_version > '3.8'", {"requests", "socks", ">=2.31,<3", "2.31"}},
           {"foo (>=1.0)", {"foo", "", ">=1.0", "1.0"}},
           {"foo>=1;python_version<'3.8'", {"foo", "", ">=1", "1"}},
           {"  Zope.Interface  ", {"Zope.Interface", "", "", ""}},
           {"django~=4.2.0rc1", {"django", "", "~=4.2.0rc1", "4.2.0rc1"}},
           {"a[x,y] == 1.2.3", {"a", "x,y", "== 1.2.3", "1.2.3"}},
           {"pkg<=3.post1", {"pkg", "", "<=3.post1", "3"}},
           {"pkg()", {"pkg", "", "", ""}},
           {"x", {"x", "", "", ""}},
           {"foo (@@@>=a.0)", {"foo", "", "@@@>=a.0", "0"}},
           {"a<1; b ; c", {"a", "", "<1; b", "1"}},
       }) {
    auto d = parsePEP508(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->Name, c.want.Name) << c.text;
    EXPECT_EQ(d->Extras, c.want.Extras) << c.text;
    EXPECT_EQ(d->Constraint, c.want.Constraint) << c.text;
    EXPECT_EQ(d->Version, c.want.Version) << c.text;
  }
}

TEST(PEP508, Refusals) {
  // The marker is gone before the message is built, as the second case shows. A line break is
  // refused because "." in the name pattern doesn't match it.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"pkg @ https://example.com/pkg.whl", "URL dependency not supported: \"pkg @ https://example.com/pkg.whl\""},
           {"pkg@file:///x ; os_name == 'nt'", "URL dependency not supported: \"pkg@file:///x\""},
           {"-pkg>=1", "could not parse dependency: \"-pkg>=1\""},
           {"", "could not parse dependency: \"\""},
           {"pkg>=1\nx", "could not parse dependency: \"pkg>=1\\nx\""},
       }) {
    auto d = parsePEP508(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().message(), want);
  }
}

TEST(PEP508, ExactPins) {
  // Surrounding spaces are dropped, while an epoch and a local part stay in the pinned version.
  for (const auto& [constraint, want] : std::vector<std::pair<std::string, std::string>>{
           {"==1.2.3", "1.2.3"}, {"== 1.2.3", "1.2.3"}, {" ==2!1.0+local ", "2!1.0+local"}, {"===1.2.3", ""},
           {"==1.*", ""}, {">=1.2", ""}, {"==1.2,<2", ""}, {"", ""}})
    EXPECT_EQ(exactPinnedVersion(constraint), want) << constraint;
}

TEST(PEP508, DeclaredLowerBounds) {
  // The base version keeps the epoch but loses pre- and post-release parts, so ">1!2.0.post3"
  // gives "1!2.0". Upper bounds and "!=" contribute nothing.
  for (const auto& [constraint, want] : std::vector<std::pair<std::string, std::string>>{
           {">=1.0,<2,>=1.5rc1", "1.5"},
           {"~=2.2.0", "2.2.0"},
           {"<3", ""},
           {"!=1.0, <= 4", ""},
           {"==1.4.*", "1.4"},
           {">1!2.0.post3", "1!2.0"},
           {"===banana", "banana"},
           {">=nope, >=1.2", "1.2"},
           {">=1.2, >=nope", "1.2"},
           {">=first, >=second", "first"},
           {">=", ""},
           {"", ""},
       })
    EXPECT_EQ(declaredLowerBound(constraint), want) << constraint;
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::pyproject
