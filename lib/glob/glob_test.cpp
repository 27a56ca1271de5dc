/*
 * Tests the pattern matcher and the expansion of patterns into paths on disk. Match runs through a
 * table whose rows expect either an answer or a pattern error, and HasMeta gets a few plain
 * strings. Glob runs against a small tree built in a temporary directory, so its expected lists
 * depend on exactly what is created at the start of that test.
 */
#include "lib/glob/glob.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"

namespace korvatine::glob {
namespace {

// "*" and "?" stop at "/", so "a*" does not match "ab/c". "?" takes one character, not one byte:
// "a?b" matches "a☺b". A malformed pattern must be an error even where the name has already failed
// to match, as with "a[" against "x".
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    bool bad;
  } cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abe", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a☺b", true, false},
      {"a[^a]b", "a☺b", true, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[x\\-]", "-", true, false},
      {"charts/*/values.yaml", "charts/a/values.yaml", true, false},
      {"charts/*/values.yaml", "charts/a/b/values.yaml", false, false},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[-]", "-", false, true},
      {"[a-", "a", false, true},
      {"a\\", "a", false, true},
      {"[]a]", "]", false, true},
      {"*x", "xxx", true, false},
      {"*.yaml", "values.yaml", true, false},
      {"*.yaml", ".yaml", true, false},
      {"*.yaml", "a.yaml.bak", false, false},
      {"*.yaml", "x/a.yaml", false, false},
      {"*.y*ml", "a.yml", true, false},
      {"compose*.y*ml", "compose.yaml", true, false},
      {"compose*.y*ml", "docker-compose.yaml", false, false},
      {".woodpecker/*.yml", ".woodpecker/ci.yml", true, false},
      {"a[", "x", false, true},
      {"*[", "x", false, true},
  };
  for (const auto& c : cases) {
    auto r = Match(c.pattern, c.name);
    // The continue keeps *r from being read when there is no value. A failed ASSERT leaves the
    // whole test, so later rows do not run.
    if (c.bad) {
      ASSERT_FALSE(r) << c.pattern;
      EXPECT_TRUE(r.error().is(ErrBadPattern));
      EXPECT_EQ(r.error().message(), "syntax error in pattern");
      continue;
    }
    ASSERT_TRUE(r) << c.pattern << " " << c.name;
    EXPECT_EQ(*r, c.match) << c.pattern << " " << c.name;
  }
}

TEST(GlobMatch, HasMeta) {
  EXPECT_TRUE(HasMeta("a/*.yaml"));
  EXPECT_TRUE(HasMeta("a[bc]"));
  EXPECT_FALSE(HasMeta("a/b.yaml"));
}

TEST(Glob, ExpandsEachLevelInByteOrder) {
  fs::testing::TempDir dir;
  const std::string d = dir.path();
  // b is created before a, so creation order would not satisfy the sorted lists expected below.
  for (const char* sub : {"crates/b", "crates/a", "crates/.hidden", "tools/a", "other"})
    std::filesystem::create_directories(d + "/" + sub);
  // The temporary stream creates an empty file and closes it at the end of this statement, before
  // Glob reads the directory.
  std::ofstream(d + "/crates/file");
  using V = std::vector<std::string>;
  auto all = Glob(d + "/crates/*");
  ASSERT_TRUE(all);
  // Hidden names match "*" as in Go; a file matches as well as a directory.
  EXPECT_EQ(*all, (V{d + "/crates/.hidden", d + "/crates/a", d + "/crates/b", d + "/crates/file"}));
  // Here the wildcard is a middle component: "other" matches it but holds no "a", so it adds
  // nothing.
  auto nested = Glob(d + "/*/a");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, (V{d + "/crates/a", d + "/tools/a"}));
  // Without pattern characters: the path when it exists, else nothing.
  EXPECT_EQ(*Glob(d + "/other"), V{d + "/other"});
  // A missing path is a successful empty result, not an error.
  EXPECT_TRUE(Glob(d + "/missing")->empty());
  EXPECT_TRUE(Glob(d + "/missing/*")->empty());
  auto bad = Glob(d + "/crates/[");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrBadPattern));
}

}  // namespace
}  // namespace korvatine::glob
