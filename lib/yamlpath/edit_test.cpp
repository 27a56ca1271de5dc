/*
 * Checks byte-level edits of YAML by sending table rows through one path: parse the text, resolve
 * a path to a node, let an Editor record edits in a Splice, apply that to the same text and parse
 * the result again. The expected strings hold the whole text, so a change to an untouched byte
 * fails its row. Refused edits come back as "error: " strings, which lets refusals share the
 * tables with successes. The last tests call Splice and the comment scanner directly, without an
 * Editor.
 */
#include "lib/yamlpath/edit.hpp"

#include <gtest/gtest.h>

#include "lib/yamlpath/node.hpp"
#include "lib/yamlpath/path.hpp"

namespace korvatine::yamlpath {
namespace {

// The node `path` selects in document `doc` of `docs`.
const yaml::Node* at(const std::vector<yaml::Document>& docs, const std::string& path, size_t doc = 0) {
  auto p = Path::Compile(path);
  EXPECT_TRUE(p.has_value()) << path;
  auto s = p->Find(docs.at(doc).root);
  EXPECT_TRUE(s.has_value()) << path;
  // A path that matches nothing, or selects something other than a single node, gives null; edited
  // and add turn that into "<not found>", so it shows up as a failed comparison.
  if (!s || s->kind != Selection::Kind::Node) return nullptr;
  return s->node;
}

// `text` once `edit` changed its node at `path` ("<not found>", or "error: …"
// when the edit is refused); the result must read back.
template <class Edit>
std::string edited(const std::string& text, const std::string& path, Edit edit) {
  auto docs = yaml::Parse(text);
  EXPECT_TRUE(docs.has_value()) << (docs ? "" : docs.error().message());
  const yaml::Node* n = at(*docs, path);
  if (n == nullptr) return "<not found>";
  Splice s;
  // The Editor is a temporary that views text and docs, and it lives just to the end of this
  // condition. The Splice owns the strings recorded in it, so applying it afterwards does not need
  // the Editor.
  if (auto st = edit(Editor(text, docs->at(0)), *n, s); !st) return "error: " + st.error().message();
  auto out = s.Apply(text);
  EXPECT_TRUE(out.has_value());
  EXPECT_TRUE(yaml::Parse(*out).has_value()) << *out;
  return *out;
}

std::string replace(const std::string& text, const std::string& path, const std::string& value,
                    std::optional<std::string> comment = std::nullopt) {
  return edited(text, path, [&](const Editor& ed, const yaml::Node& n, Splice& s) {
    return ed.ReplaceWithScalar(n, value, comment, s);
  });
}

// The rows show when quotes appear. 1.2.3 has two dots and reads back as text, so it stays plain;
// 1.10 would read back as a number, so it is quoted. A single-quoted scalar keeps its style, with
// the apostrophe of it's doubled. A tag such as !!int goes with the old value, while an anchor
// such as &a stays.
TEST(YamlEdit, ReplaceWithScalarKeepsEveryOtherByte) {
  struct Case {
    std::string text, path, value, want;
  } cases[] = {
      {"# image\nimage:\n  repository: nginx # upstream\n  tag: 1.0.0\n", "$.image.tag", "1.2.3",
       "# image\nimage:\n  repository: nginx # upstream\n  tag: 1.2.3\n"},
      {"tag: 1.0.0\n", "$.tag", "1.10", "tag: \"1.10\"\n"},
      {"tag: 1.0.0\n", "$.tag", "v1.2.3", "tag: v1.2.3\n"},
      {"tag: '1.0'   # pinned\n", "$.tag", "it's", "tag: 'it''s'   # pinned\n"},
      {"tag: \"1.0\"\n", "$.tag", "2.0", "tag: \"2.0\"\n"},
      {"tag: !!int 1\n", "$.tag", "v2", "tag: v2\n"},
      {"tag: !!str &a 1\n", "$.tag", "v2", "tag: &a v2\n"},
      {"tag:\nnext: 1\n", "$.tag", "v1", "tag: v1\nnext: 1\n"},
      {"tag:   # empty\nnext: 1\n", "$.tag", "v1", "tag: v1   # empty\nnext: 1\n"},
      {"tag: ~\n", "$.tag", "v1", "tag: v1\n"},
      {"list:\n  - a\n  -\n  - c\n", "$.list[1]", "b", "list:\n  - a\n  - b\n  - c\n"},
      {"list: [a, b]\n", "$.list[1]", "x, y", "list: [a, \"x, y\"]\n"},
      {"map:\n  a: 1\n  b: 2\nafter: x\n", "$.map", "gone", "map: gone\nafter: x\n"},
      {"list:\n- a\n- b\nafter: x\n", "$.list", "gone", "list: gone\nafter: x\n"},
      {"text: |\n  one\n  two\n\nnext: 1\n", "$.text", "three", "text: three\n\nnext: 1\n"},
      {"tag: 1.0.0\r\nother: x\r\n", "$.tag", "2.0.0", "tag: 2.0.0\r\nother: x\r\n"},
      {"tag: 1\n", "$.tag", "two\nlines", "tag: \"two\\nlines\"\n"},
      {"a: &x 1\nb: *x\n", "$.b", "2", "a: &x 1\nb: \"2\"\n"},
      // An explicit key given no value gets one below it; the next entry is not touched.
      {"image:\n  ? tag\nother: 1\n", "$.image.tag", "1.2.3", "image:\n  ? tag\n  : 1.2.3\nother: 1\n"},
      {"tag: 1.0.0 # c\rother: x\r", "$.tag", "1.2.3", "tag: 1.2.3 # c\rother: x\r"},
      {"? a\n: 1\n", "$.a", "v2", "? a\n: v2\n"},
  };
  // EXPECT_EQ lets the loop go on after a failing row, and the streamed source text tells which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(replace(c.text, c.path, c.value), c.want) << c.text;
}

TEST(YamlEdit, ReplaceSetsTheLineComment) {
  EXPECT_EQ(replace("tag: 1.0 # old\nx: 1\n", "$.tag", "2.0", "new"), "tag: \"2.0\" # new\nx: 1\n");
  EXPECT_EQ(replace("tag: 1.0\n", "$.tag", "v2", "pinned"), "tag: v2 # pinned\n");
  // Inside [a] a comment after the item would hide the closing bracket, so the edit is refused and
  // nothing is applied.
  EXPECT_EQ(replace("list: [a]\n", "$.list[0]", "b", "c"), "error: " + ErrCommentInFlow.message());
}

std::string append(const std::string& text, const std::string& path, const std::string& value,
                   std::optional<std::string> comment = std::nullopt) {
  return edited(text, path, [&](const Editor& ed, const yaml::Node& n, Splice& s) {
    return ed.AppendToSequence(n, value, comment, s);
  });
}

// New items take the column of the existing dashes, not that of the parent key. In the nested row
// the inner dashes stand at column 2, so x is written as "  - x" ahead of the outer "- c". A
// comment line at column 0 below the list stays below the new item.
TEST(YamlEdit, AppendToSequence) {
  struct Case {
    std::string text, path, value, want;
  } cases[] = {
      {"list:\n  - a # first\n  - b\nnext: 1\n", "$.list", "c", "list:\n  - a # first\n  - b\n  - c\nnext: 1\n"},
      {"list:\n- a\n", "$.list", "1.0", "list:\n- a\n- \"1.0\"\n"},
      {"list:\n  - a\n  -\n", "$.list", "c", "list:\n  - a\n  -\n  - c\n"},
      {"list:\n  - name: x\n    tag: 1\n# after\n", "$.list", "z",
       "list:\n  - name: x\n    tag: 1\n  - z\n# after\n"},
      {"list: [a, b] # flow\n", "$.list", "c", "list: [a, b, c] # flow\n"},
      {"list: []\n", "$.list", "c", "list: [c]\n"},
      {"- - a\n  - b\n- c\n", "$[0]", "x", "- - a\n  - b\n  - x\n- c\n"},
      {"map: {}\n", "$.map", "c", "error: cannot append to a mapping"},
  };
  for (const auto& c : cases) EXPECT_EQ(append(c.text, c.path, c.value), c.want) << c.text;
  EXPECT_EQ(append("l:\n  - a\n", "$.l", "b", "new"), "l:\n  - a\n  - b # new\n");
}

std::string add(const std::string& text, const std::string& path, NewValue v, int indent = 2, size_t doc = 0) {
  auto docs = yaml::Parse(text);
  EXPECT_TRUE(docs.has_value());
  std::vector<yaml::Document> d = std::move(*docs);
  // A text without content may parse to no document at all, so one with a null root is made up,
  // placed at the end of the text. This has to come before the lookup of n, because growing the
  // vector can move the documents that n points into.
  if (d.empty()) d.push_back(yaml::Document{yaml::Node{}, text.size(), text.size(), false});
  if (d.back().root.start == 0 && d.size() == 1 && text.empty()) d.back().root.start = d.back().root.end = 0;
  // An empty path passes a null mapping, which asks AddToMapping to write the document's content
  // itself.
  const yaml::Node* n = path.empty() ? nullptr : at(d, path, doc);
  if (!path.empty() && n == nullptr) return "<not found>";
  Splice s;
  if (auto st = Editor(text, d.at(doc)).AddToMapping(n, v, indent, s); !st) return "error: " + st.error().message();
  auto out = s.Apply(text);
  EXPECT_TRUE(yaml::Parse(*out).has_value()) << *out;
  return *out;
}

// Nesting follows the indent argument: keys a, b, c with indent 4 land at columns 0, 4 and 8. A
// key holding null is filled in instead of being refused, and its comment stays, whereas a key
// with a real value is an error.
TEST(YamlEdit, AddToMapping) {
  struct Case {
    std::string text, path;
    NewValue value;
    int indent;
    std::string want;
  } cases[] = {
      {"image:\n  repository: nginx # upstream\nafter: 1\n", "$.image", {{"tag"}, "1.2.3"}, 2,
       "image:\n  repository: nginx # upstream\n  tag: 1.2.3\nafter: 1\n"},
      {"image:\n    repository: nginx\n", "$", {{"a", "b", "c"}, "1.10"}, 4,
       "image:\n    repository: nginx\na:\n    b:\n        c: \"1.10\"\n"},
      {"image:\n  repository: nginx\n", "$.image", {{"tags"}, "v1", true}, 2,
       "image:\n  repository: nginx\n  tags:\n    - v1\n"},
      {"image:\n  tag:\n", "$.image", {{"tag"}, "v1"}, 2, "image:\n  tag: v1\n"},
      {"image:\n  tag: ~ # none yet\n", "$.image", {{"tag"}, "v1"}, 2, "image:\n  tag: v1 # none yet\n"},
      {"image: # the image\nx: 1\n", "$", {{"image", "tag"}, "v1"}, 2, "image: # the image\n  tag: v1\nx: 1\n"},
      {"image: null\n", "$", {{"image", "tag"}, "v1"}, 2, "image:\n  tag: v1\n"},
      {"image: {a: 1}\n", "$.image", {{"b", "c"}, "2"}, 2, "image: {a: 1, b: {c: \"2\"}}\n"},
      {"image: {}\n", "$.image", {{"b"}, "x"}, 2, "image: {b: x}\n"},
      {"", "", {{"a", "b"}, "x"}, 2, "a:\n  b: x\n"},
      {"# only a comment", "", {{"a"}, "x"}, 2, "# only a comment\na: x\n"},
      {"image: x\n", "$", {{"image"}, "y"}, 2, "error: key \"image\" already exists"},
      {"list: [a]\n", "$.list", {{"b"}, "y"}, 2, "error: cannot add key \"b\" to a sequence"},
      {"a: 1\nb: |\n  text\n\n# foot\n", "$", {{"c"}, "2", false, "new"}, 2, "a: 1\nb: |\n  text\nc: \"2\" # new\n\n# foot\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(add(c.text, c.path, c.value, c.indent), c.want) << c.text;
}

// Document 1 is the empty one between the two markers. Its content has to land after the first
// marker and before the second, or it would belong to a neighbouring document.
TEST(YamlEdit, AddToEmptyDocumentOfAStream) {
  std::string text = "a: 1\n---\n---\nb: 2\n";
  EXPECT_EQ(add(text, "", {{"k"}, "v"}, 2, 1), "a: 1\n---\nk: v\n---\nb: 2\n");
}

TEST(YamlEdit, SpliceRefusesOverlaps) {
  Splice s;
  // The ranges [0, 4) and [2, 5) share bytes 2 and 3, so there is no single result to give.
  s.Replace(0, 4, "x");
  s.Replace(2, 5, "y");
  EXPECT_FALSE(s.Apply("0123456789").has_value());
  // Edits that merely touch at byte 4 are accepted. The replacement ending there comes first
  // although it was recorded second, then the two insertions in the order they were made: a, b, c,
  // then the rest from 4.
  Splice t;
  t.Insert(4, "b");
  t.Replace(0, 4, "a");
  t.Insert(4, "c");
  EXPECT_EQ(t.Apply("0123456789").value(), "abc456789");
}

TEST(YamlNode, CommentsBetweenNodes) {
  std::string src = "a: 1 # one\n\n\n  # own\nb: 2\n";
  int after = -1;
  // Offset 4 is just behind the value 1, so "# one" counts as a comment on that value's line. The
  // two empty lines are counted for "# own", and none remain between it and b, hence after is 0.
  auto cs = CommentsBetween(src, 4, src.find("b:"), &after);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].text(src), "# one");
  EXPECT_FALSE(cs[0].ownLine);
  EXPECT_EQ(cs[1].text(src), "# own");
  EXPECT_TRUE(cs[1].ownLine);
  EXPECT_EQ(cs[1].column, 2);
  EXPECT_EQ(cs[1].blankLinesBefore, 2);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(TypeName(yaml::Parse("x: 1.5").value()[0].root.pairs[0].value), "float");
  EXPECT_EQ(TypeName(yaml::Parse("x: '1'").value()[0].root.pairs[0].value), "string");
}

}  // namespace
}  // namespace korvatine::yamlpath
