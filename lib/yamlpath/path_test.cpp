/*
 * Runs paths against one fixed document and compares what they select, or the error they give,
 * with short texts. The helper parses, compiles and searches, then turns the selection into a
 * string before the parsed document goes away, since selections point into it. Errors carry a
 * prefix naming the stage that failed, so a malformed path can't be mistaken for one that doesn't
 * fit the document.
 */
#include "lib/yamlpath/path.hpp"

#include <gtest/gtest.h>

namespace korvatine::yamlpath {
namespace {

const char* kDoc = R"(image:
  repository: nginx # upstream
  tag: 1.0.0
empty:
'a.b':
  c: quoted
list:
  - name: one
    tag: 1
  - name: two
  - name: three
    tag: 3
nested:
  deep:
    tag: deep
base: &base
  tag: anchored
copy: *base
)";

// The matches of `path` in kDoc as texts: "value" for a scalar, "<kind>"
// for a collection, "-" for an empty selection, "[...]" for a list.
std::string show(const Selection& s) {
  // An empty selection shows as "-", while an omitted value that was found shows as an empty
  // string. This is how the cases tell "$.missing" from "$.empty".
  switch (s.kind) {
    case Selection::Kind::None: return "-";
    case Selection::Kind::Node:
      if (s.node->isMapping()) return "<mapping>";
      if (s.node->isSequence()) return "<sequence>";
      return s.node->value;
    case Selection::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < s.items.size(); ++i) out += (i ? " " : "") + show(s.items[i]);
      return out + "]";
    }
  }
  return "?";
}

std::string find(const std::string& path) {
  auto docs = yaml::Parse(kDoc);
  EXPECT_TRUE(docs.has_value());
  auto p = Path::Compile(path);
  if (!p) return "compile: " + p.error().message();
  auto s = p->Find(docs->at(0).root);
  if (!s) return "find: " + s.error().message();
  return show(*s);
}

TEST(YamlPath, Selects) {
  // "$.list[*].tag" keeps a "-" for the item without a tag. "$..tag" gives five values: the alias
  // under "copy" is not entered, so "anchored" appears once.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"$", "<mapping>"},
      {"$.image.tag", "1.0.0"},
      {"$.image", "<mapping>"},
      {"$.missing", "-"},
      {"$.image.missing", "-"},
      {"$.empty", ""},
      {"$.empty.below", "-"},  // nothing under a null value
      {"$.'a.b'.c", "quoted"},
      {"$.list[1].name", "two"},
      {"$.list[5].name", "-"},
      {"$.list[*]", "<sequence>"},
      {"$.list[*].name", "[one two three]"},
      {"$.list[*].tag", "[1 - 3]"},
      {"$..tag", "[1.0.0 1 3 deep anchored]"},
      {"$..deep.tag", "[deep]"},
      {"$..name", "[one two three]"},
      {"$.copy.tag", "anchored"},  // through the alias
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.path), c.want) << c.path;
}

TEST(YamlPath, StepsThatCannotApplyAreErrors) {
  EXPECT_EQ(find("$.image.tag.x"), "find: cannot find key \"x\" in a string at line 3");
  EXPECT_EQ(find("$.image[0]"), "find: cannot take item 0 of a mapping at line 2");
  EXPECT_EQ(find("$.image[*].x"), "find: cannot take every item of a mapping at line 2");
  EXPECT_EQ(find("$.list.name"), "find: cannot find key \"name\" in a sequence at line 8");
}

TEST(YamlPath, MalformedPaths) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"image.tag", "path \"image.tag\" must start with \"$\""},
      {"$.", "could not find key by empty name in path \"$.\""},
      {"$.a..", "could not find a key after \"..\" in path \"$.a..\""},
      {"$.'a.b", "could not find end delimiter for key in path \"$.'a.b\""},
      {"$.a[1", "could not find closing \"]\" in path \"$.a[1\""},
      {"$.a[x]", "invalid index \"x\" in path \"$.a[x]\""},
      {"$a", "invalid character \"a\" at 1 in path \"$a\""},
      {"$.a.*", "wildcard \".*\" is not supported in path \"$.a.*\", use \"[*]\""},
  };
  // Compile alone must refuse these, so no document is involved.
  for (const auto& c : cases) {
    auto p = Path::Compile(c.path);
    ASSERT_FALSE(p.has_value()) << c.path;
    EXPECT_EQ(p.error().message(), c.want);
  }
}

TEST(YamlPath, QuotedKeyEscapes) {
  auto p = Path::Compile(R"($.'it\'s'.x)");
  ASSERT_TRUE(p.has_value());
  // The size is asserted first because the next line indexes the steps.
  ASSERT_EQ(p->Steps().size(), 2u);
  EXPECT_EQ(p->Steps()[0].name, "it's");
}

}  // namespace
}  // namespace korvatine::yamlpath
