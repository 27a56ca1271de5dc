/*
 * Table-driven checks of the lexical path functions, comparing returned strings exactly. No case
 * needs a file to exist, since the functions called here work on the text alone. The Rel table
 * mixes inputs that take its prefix shortcut with ones that must be cleaned and compared element
 * by element.
 */
#include "lib/fs/path.hpp"

#include <gtest/gtest.h>

namespace korvatine::fs {
namespace {

TEST(FsPath, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"abc", "abc"},       {"abc/def/", "abc/def"}, {"a//b", "a/b"},     {"./a", "a"},
      {"/../x", "/x"},    {"a/../..", ".."},    {"../../a/..", "../.."}, {"/a/b/../c", "/a/c"}, {"/", "/"},
      {"a/./b/.", "a/b"}, {"abc/../../x", "../x"}, {"..a/b", "..a/b"},  {"/..", "/"},
  };
  // A ".." kept at the front cannot be undone by a later one: "../../a/.." drops only "a" and
  // gives "../..".
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(FsPath, JoinDirBase) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("/r", "../x"), "/x");
  // Join returns before Clean here, which would turn "" into ".".
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a", "", "c/"}), "a/c");
  struct {
    const char* in;
    const char* dir;
  } dirs[] = {
      {"/r/charts/*/values.yaml", "/r/charts/*"},
      {"file", "."},   {"/file", "/"},    {"a/b/c", "a/b"},  {"a/./c", "a"},  {"a//c", "a"},     {"a/../c", "."},
      {"/a/c/", "/a/c"}, {"a/b/..", "a/b"}, {"a/b/.", "a/b"}, {"a/./b/c", "a/b"}, {".a/..b/c", ".a/..b"},
  };
  // The last element is cut off unresolved, so "a/b/.." gives "a/b", while "a/../c" has its
  // remaining "a/../" cleaned to ".".
  for (const auto& c : dirs) EXPECT_EQ(Dir(c.in), c.dir) << c.in;
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("/"), "/");
  EXPECT_EQ(Base(""), ".");
}

TEST(FsPath, Rel) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // null: error
  } cases[] = {
      {"/r", "/r/charts/a/values.yaml", "charts/a/values.yaml"},
      {"/r", "/r/charts/../values.yaml", "values.yaml"},
      {"/r", "/r//a", "a"},
      {"/r", "/r/.a/..b", ".a/..b"},
      {"/r", "/r/a/..", "."},
      {"/r", "/r/./a", "a"},
      {"/r/", "/r/a", "a"},
      {"/r", "/r/a/", "a"},
      {"/r/.", "/r/a", "a"},
      {"r", "r/a/b", "a/b"},
      {"r", "r/../a", "../a"},
      {"/r/a", "/r/ab/c", "../ab/c"},
      {"/", "/a", "a"},
      {"/a/b", "/a/b", "."},
      {"/a/b/c", "/a/x", "../../x"},
      {"a/b", "a/c/d", "../c/d"},
      {".", "a", "a"},
      {"/a", "b", nullptr},
      {"../a", "b", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.target);
    if (!c.want) {
      EXPECT_FALSE(r) << c.base << " " << c.target;
      continue;
    }
    // Stops the test before a failed result is dereferenced.
    ASSERT_TRUE(r) << c.base << " " << c.target;
    EXPECT_EQ(*r, c.want);
  }
  // The message quotes both arguments as passed, target first.
  EXPECT_EQ(Rel("/a", "b").error().message(), "Rel: can't make b relative to /a");
}

}  // namespace
}  // namespace korvatine::fs
