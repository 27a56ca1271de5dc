/*
 * Encodes small YAML texts again, with or without new scalar values, and compares the results with
 * the exact texts wanted. The helper runs parse, query, edit and encode in that order, then parses
 * its own output, so each test built on it also checks that the result is still YAML. Edits are
 * keyed by node address, so the parsed documents must stay alive and unmoved until Encode returns.
 * The last test has no wanted texts: it compares parsed values and checks that encoding the output
 * once more changes nothing.
 */
#include "lib/yamlpath/encode.hpp"

#include <gtest/gtest.h>

#include "lib/yamlpath/query.hpp"
#include "lib/yamlpath/verify.hpp"

namespace korvatine::yamlpath {
namespace {

// `text` encoded again with the scalars `query` matches set to `value`.
std::string encode(const std::string& text, const std::string& query = "", const std::string& value = "",
                   std::optional<std::string> comment = std::nullopt) {
  auto docs = yaml::Parse(text);
  // gtest's fatal ASSERT macros need a void function, so failures here are recorded with EXPECT
  // and the early return keeps a failed parse from being dereferenced.
  EXPECT_TRUE(docs.has_value()) << (docs ? "" : docs.error().message());
  if (!docs) return "";
  Edits edits;
  // With no query the edits stay empty and the call tests a plain rewrite.
  if (!query.empty()) {
    auto q = Query::Compile(query);
    EXPECT_TRUE(q.has_value());
    for (const auto& d : *docs)
      for (const yaml::Node* n : q->Find(d.root)) edits[n] = ScalarEdit{value, comment};
  }
  std::string out = Encode(text, *docs, edits);
  auto again = yaml::Parse(out);
  EXPECT_TRUE(again.has_value()) << out;
  return out;
}

TEST(YamlEncode, WriterLayoutComesBackUnchanged) {
  std::string text = R"(# head of the file
apiVersion: v1 # trailing
kind: 'Pod'

metadata:
  name: "web"
  labels: {app: web, tier: front}
  # the annotations
  annotations:
    note: |
      line one
        indented
      line three
    folded: >-
      a
      b
spec:
  containers:
    - name: app
      image: app:1.0 # pinned
      ports: [80, 443]
    - name: sidecar
  anchors: &defaults
    x: 1
  copy: *defaults
  empty:
  list:
    -
    - ~
  # foot of spec
# foot of the document
)";
  EXPECT_EQ(encode(text), text);
}

TEST(YamlEncode, EditsTheMatchingScalarsOnly) {
  std::string text = "a: 1 # one\nb:\n  - x: old\n  - x: keep\n";
  EXPECT_EQ(encode(text, "$.b[?(@.x == 'old')].x", "new"), "a: 1 # one\nb:\n  - x: new\n  - x: keep\n");
}

TEST(YamlEncode, DocumentsAndTheirComments) {
  // The query runs over each of the three documents but finds "b" in the second alone. The "..."
  // at the end is not written back.
  std::string text = "a: 1\n---\n# second\nb: 2 # two\n---\nc: 3\n...\n";
  EXPECT_EQ(encode(text, "$.b", "20"), "a: 1\n---\n# second\nb: 20 # two\n---\nc: 3\n");
  // The first document's start line is not written.
  EXPECT_EQ(encode("---\na: 1\n"), "a: 1\n");
}

TEST(YamlEncode, ReindentsWithTheWritersStep) {
  // The input steps by four columns and puts the dashes right under "list". Both become steps of
  // two, with the dashes one step inside their key, while the three blanks before "# aligned" are
  // kept as they were.
  std::string text = "top:\n    # inner\n    key: v   # aligned\n    list:\n    - a\n    - b\n    text: |\n        x\n        y\nnext: 1\n";
  EXPECT_EQ(encode(text), "top:\n  # inner\n  key: v   # aligned\n  list:\n    - a\n    - b\n  text: |\n    x\n    y\nnext: 1\n");
}

TEST(YamlEncode, NewTextsKeepTheNodesStyle) {
  // Quotes appear where the plain text would change its meaning: "1.10" in place of the string v1
  // would read as a number, but in place of 1.9 it may stay plain. A tag stays while the new text
  // fits it, so !!str is kept for 2 and !!int is dropped for "two". A plain scalar given two lines
  // turns into a literal block, with "|-" because the value has no final line break.
  struct Case {
    std::string text, value, want;
  } cases[] = {
      {"k: v1\n", "1.10", "k: \"1.10\"\n"},
      {"k: 1.9\n", "1.10", "k: 1.10\n"},
      {"k: 3\n", "4", "k: 4\n"},
      {"k: 3\n", "v4", "k: v4\n"},
      {"k: true\n", "false", "k: false\n"},
      {"k: 'a'\n", "it's", "k: 'it''s'\n"},
      {"k: \"a\"\n", "b", "k: \"b\"\n"},
      {"k: !!str 1\n", "2", "k: !!str 2\n"},
      {"k: !!int 1\n", "two", "k: two\n"},
      {"k: plain\n", "a: b", "k: \"a: b\"\n"},
      {"k: plain\n", "two\nlines", "k: |-\n  two\n  lines\n"},
      {"k: |\n  old\n", "new\n", "k: |\n  new\n"},
      {"k: [a, b]\n", "x, y", "k: [\"x, y\", \"x, y\"]\n"},
      {"a: &x 1\nk: *x\n", "2", "a: &x 1\nk: \"2\"\n"},
  };
  // The flow sequence case edits both items through "$.k[*]"; the others edit the value of "k"
  // itself.
  for (const auto& c : cases) EXPECT_EQ(encode(c.text, c.text.starts_with("k: [") ? "$.k[*]" : "$.k", c.value), c.want) << c.text;
}

TEST(YamlEncode, CommentedOutEntriesStayAligned) {
  // The first comments stand two columns inside a finished entry and stay there. The one under "x"
  // moves with its neighbour from column 4 to 2, and the blanks after its "#" are untouched.
  std::string text = "resources: {}\n  # limits:\n  #   cpu: 100m\n\n# trailing\nx:\n    a: 1\n    #  b: 2\n";
  EXPECT_EQ(encode(text), "resources: {}\n  # limits:\n  #   cpu: 100m\n\n# trailing\nx:\n  a: 1\n  #  b: 2\n");
}

TEST(YamlEncode, LineComments) {
  EXPECT_EQ(encode("k: 1 # old\nn: 2\n", "$.k", "2", "new"), "k: 2 # new\nn: 2\n");
  EXPECT_EQ(encode("k: 1\n", "$.k", "2", "# as given"), "k: 2 # as given\n");
}

TEST(YamlEncode, CommentsBetweenKeyAndValue) {
  // A scalar moves up to its key's line and the comment goes after it. A block mapping under a
  // dash can stay on its own line, so there the comment stays behind the dash.
  EXPECT_EQ(encode("k: # about k\n  value\nn: 1\n"), "k: value # about k\nn: 1\n");
  EXPECT_EQ(encode("- # first\n  a: 1\n"), "- # first\n  a: 1\n");
}

}  // namespace
}  // namespace korvatine::yamlpath

namespace korvatine::yamlpath {
namespace {

TEST(YamlEncode, CarriageReturnLineEnds) {
  // A comment stays apart from the new value; line ends stay as they were.
  EXPECT_EQ(encode("tag: 1.0.0 # c\rother: x\r", "$.tag", "1.2.3"), "tag: 1.2.3 # c\rother: x\r");
}

TEST(YamlEncode, LeadingEmptyDocumentStays) {
  // The first start line is needed here: without it the text would hold one document instead of
  // two.
  EXPECT_EQ(encode("---\n---\na: 1\n", "$.a", "2"), "---\n---\na: 2\n");
}

TEST(YamlEncode, KeepsTheValuesOfAwkwardInput) {
  const char* texts[] = {
      "- - a\n  - b\n- - c\n",
      "- name: x # c\n  # head\n  list:\n  - 1\n  - 2\n-   spaced: 1\n",
      "plain: this is\n  folded over\n  lines\nquoted: \"one\n  two\"\n",
      "? complex\n: value\n",
      "[a, b]: flowkey\n",
      "k: !!map\n  a: 1\nl: !!seq\n- x\n",
      "a: 1\r\nb:\r\n  - x\r\n",
      "# only comments\n",
      "--- |\n  root text\n",
      "keep: |+\n  x\n\n\nnext: 1\n",
      "indicator: |2\n    indented\n  less\n",
      "flow: {a: [1, {b: 2}], c: }\n",
      "multi: [\n  a, # one\n  b\n  ]\n",
      "%YAML 1.2\n---\na: 1\n",
      "empty: []\nobj: {}\n",
      "- a\n-\n- c\n",
      "key with spaces: 1\n\"quoted key\": 2\n'single': 3\n",
      "anchored: &a\n  - x\nalias: *a\nmerge:\n  <<: {p: 1}\n  q: 2\n",
      "a: 1\rb: 2 # c\rc:\r  - x\r",
      "---\n---\na: 1\n",
      "? [a, b]\n: c\n? {x: y}\n: z\n",
      "{a: [1, 2], b: {c: d}}\n",
      "[x, {y: z}]\n",
      "? |\n  block key\n: v\n",
      "image:\n  ? tag\nother: 1\n",
      // Found by the fuzz harness.
      "? ",
      "!$",
      "? :: /ii",
      "base: &b {x: 0}\nm:\n!  <<:  mo",
  };
  // Nothing is said about layout for these texts. What must hold is the number of documents, their
  // values, and a stable second encoding.
  for (const char* t : texts) {
    auto docs = yaml::Parse(t);
    ASSERT_TRUE(docs.has_value()) << t;
    std::string out = Encode(t, *docs);
    auto again = yaml::Parse(out);
    EXPECT_TRUE(again.has_value()) << t << "\n=> " << out << "\n" << (again ? "" : again.error().message());
    if (!again) continue;
    EXPECT_EQ(again->size(), docs->size()) << out;
    if (again->size() != docs->size()) continue;
    for (size_t i = 0; i < docs->size(); ++i) {
      auto a = yaml::ToValue(docs->at(i).root), b = yaml::ToValue(again->at(i).root);
      // Both conversions must have succeeded before they are dereferenced below.
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a, *b) << t << "\n=> " << out;
    }
    EXPECT_TRUE(Verify(*docs, *again, Changes{})) << t << "\n=> " << out;
    // The nodes of the second parse go with the text they came from, so "out" is the source here,
    // not "t".
    EXPECT_EQ(Encode(out, *again), out) << "not stable: " << t;
  }
}

}  // namespace
}  // namespace korvatine::yamlpath
