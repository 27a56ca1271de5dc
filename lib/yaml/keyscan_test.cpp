/*
 * Holds two line-based readers of YAML, the look for keys and the cutting out of root entries,
 * against fixed answers and against a full parse. The key look may err only towards "may hold", so
 * the parse is consulted just where it denies. The cutting may decline a text, but an answer it
 * gives has to read as the whole text does. The helpers do the parse side of both comparisons.
 * Some texts are also shifted behind a comment line of growing length, so that their lines meet
 * the blocks read at once at different offsets.
 */
#include "lib/yaml/keyscan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lib/yaml/yaml.hpp"
#include "testpaths.hpp"

namespace korvatine::yaml {
namespace {

// What a reader of the documents finds: a root mapping with the key, whose
// value is a mapping with one of the children (aliases and merges resolved).
bool holds(std::string_view text, std::initializer_list<std::string_view> keys,
           std::initializer_list<std::string_view> children) {
  // A text that does not parse holds nothing, so a denial is right for it however plainly the key
  // stands in it.
  auto docs = Parse(text);
  if (!docs) return false;
  for (const auto& d : *docs) {
    // A document that fails to convert is passed over like one whose root is no mapping; a later
    // document can still answer true.
    auto v = ToValue(d.root);
    if (!v || !v->is_object()) continue;
    for (auto k : keys) {
      auto it = v->find(std::string(k));
      if (it == v->end()) continue;
      // Comes before the look at the value's type: with no children asked for, the key alone is
      // enough, and "periodics: x" counts though its value is a scalar.
      if (children.size() == 0) return true;
      if (!it->is_object()) continue;
      for (auto c : children)
        if (it->contains(std::string(c))) return true;
    }
  }
  return false;
}

TEST(YamlKeyScan, TellsTextsThatCannotHoldTheKeys) {
  // `may` is the answer wanted from MayHoldKeys, not what the documents hold: "spec: *a\n" is true
  // although nothing in it defines the alias.
  struct Case {
    const char* text;
    bool may;
  };
  // The rows pin what counts as a child of `spec`: `containers` as its scalar value, in a comment,
  // inside a block scalar or under a list item does not, while `template` with any value does.
  const Case cases[] = {
      // Read plainly: the answer is the documents'.
      {"", false},
      {"kind: Pod\nspec:\n  containers:\n  - image: a\n", true},
      {"kind: CRD\nspec:\n  group: x\n  versions:\n  - schema:\n      containers:\n        type: object\n", false},
      {"spec:\n  # containers: no\n  group: x\n", false},
      {"spec: containers\n", false},
      {"spec:\n  description: |\n    containers: inside a block scalar\n  group: x\n", false},
      {"a: 1\n---\nspec:\n  template:\n    x: 1\n", true},
      {"a: 1\n---\nb: 2\n...\n", false},
      {"spec :\n  containers: []\n", true},
      {"spec:\r\n  containers: []\r\n", true},
      {"spec:\r\n  group: x\r\n", false},
      {"metadata:\n  name: \"it's\"\n  containers: []\nspec:\n  replicas: -1\n", false},
      {"spec:\n  a: {x: 1}\n  b: [1, 2]\n", false},
      {"a: \"x\n  y\"\nspec:\n  group: x\n  d: 'it''s\n    containers: no'\n", false},
      {"spec:\n  d: 'a\nother: x'\n  containers: []\n", true},
      {"spec:\n  - \"a\n  b\"\n", false},
      {"spec:\n  d: a long\n    \"quoted\", [text]\n  group: x\n", false},
      {"spec:\n  d: plain\n  containers: []\n", true},
      {"- spec:\n    containers: []\n", false},
      {"spec:\n- containers\n", false},
      {"spec:\n  versions:\n  - containers: 1\n  template: 1\n", true},
      // Not followed: "may hold", whatever the documents hold.
      {"spec: {containers: []}\n", true},
      {"spec:\n  {containers: []}\n", true},
      {"spec: &a\n  group: x\n", true},
      {"spec: *a\n", true},
      {"<<: *base\n", true},
      {"spec:\n  <<: *base\n", true},
      {"\"spec\":\n  containers: []\n", true},
      {"spec:\n  \"containers\": []\n", true},
      {"? spec\n: containers\n", true},
      {"  spec:\n    containers: []\n", true},
      {"spec:\n\tcontainers: []\n", true},
      {"spec:\r  containers: []\n", true},
      {"\xEF\xBB\xBFspec:\n  containers: []\n", true},
      {"a: 1\n\xEF\xBB\xBFspec:\n  containers: []\n", true},
      {"%YAML 1.2\n---\nspec:\n  group: x\n", true},
      {"--- !tag\nspec: 1\n", true},
      {"a: [1,\n  2]\nspec:\n  group: x\n", true},
      {"a:\n s: > r\n\n-  ", false},
      {"a;a: N\n&c: [*c:]\nspec:\n  containers: []\n", true},
      {"a: \"x\n", true},
      {"a: \"x\n y\" z\nspec:\n  group: x\n", true},
      {"{{- if .Values.x }}\nspec:\n  containers: []\n", false},  // does not parse
      {"spec:\n  containers: []\n{{- end }}\n", true},  // "may hold" came first
      {"a: 1\n{{- end }}\nspec:\n  containers: []\n", false},
      {"{spec: {containers: []}}\n", true},
      {"spec:\n{containers: []}\n", false},  // does not parse
      {"a:\n{b: 1}\nspec:\n  containers: []\n", false},
      {"{{- /*\nA licence.\n*/}}\nspec:\n  containers: []\n", false},
      {"[ - a,\n b]\nspec:\n  containers: []\n", false},
      {"{a: 1}\n---\nb: 1\n", true},
      {"{a: {b}\n, spec: {containers: []}}\n", true},
      {"{a: \"}\", b: 1}\n# c\n", true},
      {"spec:\n    group: x\n  containers: []\n", true},
  };
  for (const auto& c : cases) {
    const bool may = MayHoldKeys(c.text, {"spec"}, {"containers", "template"});
    EXPECT_EQ(may, c.may) << c.text;
    // A true promises nothing, so only a denial is checked. This also catches a row whose expected
    // false is itself wrong, which the comparison above would let through.
    if (!may) EXPECT_FALSE(holds(c.text, {"spec"}, {"containers", "template"})) << c.text;
  }
}

// The readers look at 16, 32 or 64 bytes at once: a text answers alike
// wherever its lines fall in those blocks, and deep indentation is read as
// it is.
TEST(YamlKeyScan, AnswersAlikeWhereverTheLinesFall) {
  // Line ends, quotes, comments and multi-byte characters such as E2 80 A8 (U+2028), whose bytes
  // can fall on both sides of a block's edge once the text is shifted.
  const char* const texts[] = {
      "spec:\n  group: x\n  d: 'it''s\n    containers: no'\n",
      "spec:\r\n  containers: []\r\n",
      "spec:\r\n  group: x\r\n   \r\n",
      "spec:\r  containers: []\n",
      "a: caf\xC3\xA9\nspec:\n  group: x\n",
      "a: \xE2\x80\xA8\nspec:\n  group: x\n",
      "spec:\n  description: a long plain # c\n    \"containers\": no\n  template: x\n",
      "spec:\n  - name: a:b #: c\n  versions:\n  - containers: 1\n",
      "spec:\n  group: x\n  names:\n    kind: [a, \"b\"]\n    plural: \"x\n      y\"\n",
  };
  for (const char* text : texts) {
    // The answer for the unshifted text is the measure here, so the loop proves likeness only;
    // whether an answer is right is for the table of the test above.
    const bool may = MayHoldKeys(text, {"spec"}, {"containers", "template"});
    // The added line is 2 to 141 bytes long. These 140 shifts in a row are more than twice 64, so
    // each offset within a block of that size is met at least twice.
    for (size_t pad = 0; pad < 140; ++pad) {
      const std::string moved = "#" + std::string(pad, 'x') + "\n" + text;
      EXPECT_EQ(MayHoldKeys(moved, {"spec"}, {"containers", "template"}), may) << pad << ' ' << text;
    }
  }
  for (size_t depth = 1; depth < 140; ++depth) {
    // Gives 3 to 141 spaces, always deeper than the "  a:" it follows, so the line belongs to the
    // value of `a` and the next one, at two spaces, comes back to the children of `spec`.
    const std::string indent(depth + 2, ' ');
    EXPECT_FALSE(MayHoldKeys("spec:\n  a:\n" + indent + "k: v\n  group: x\n", {"spec"}, {"containers"})) << depth;
    // The deep line is text of the block scalar; taking it for a key would turn this into a true.
    EXPECT_FALSE(MayHoldKeys("spec:\n  a: |\n" + indent + "containers: x\n", {"spec"}, {"containers"})) << depth;
    // The quote is never closed, so the "containers" line below could be part of the scalar or a
    // key; the reading has to give up and say "may hold".
    EXPECT_TRUE(MayHoldKeys("spec:\n  a:\n" + indent + "k: \"v\n  containers: x\n", {"spec"}, {"containers"}))
        << depth;
    // No line here holds `containers`, so the true can only come from noticing the open quote
    // behind two list markers.
    EXPECT_TRUE(MayHoldKeys("spec:\n  a:\n" + indent + "- - k: \"v\n  group: x\n", {"spec"}, {"containers"}))
        << depth;
  }
}

// With `children` empty only root keys count: `presubmits` nested under `a` does not, either of
// the two keys is enough, and the kind of value does not matter.
TEST(YamlKeyScan, KeysAloneAtTheTop) {
  EXPECT_FALSE(MayHoldKeys("a:\n  presubmits: []\n", {"presubmits", "periodics"}, {}));
  EXPECT_TRUE(MayHoldKeys("a: 1\nperiodics: []\n", {"presubmits", "periodics"}, {}));
  EXPECT_TRUE(MayHoldKeys("periodics: x\n", {"presubmits", "periodics"}, {}));
}

// One reading of a text answers readers of different keys as a reading of
// their own would.
TEST(YamlKeyScan, OneLayoutAnswersEveryReader) {
  // Three documents, with `spec` in the first and the last under different children. The anchor
  // before a key of the last `spec` must not spoil the denial asked for `metadata` at the end.
  const std::string text =
      "metadata:\n  name: x\nspec:\n  replicas: 1\n  template:\n    spec: {}\n---\nreleases: []\n"
      "---\nperiodics:\n  - name: y\nspec:\n  group: g\n  &a names: n\n";
  // The layout keeps views into `text`, so the string has to outlive it; building it from a
  // temporary would leave them dangling.
  const KeyLayout layout(text);
  struct Ask {
    std::initializer_list<std::string_view> keys, children;
  };
  // The failure message reads the first key, so an Ask needs at least one. The asks cover keys
  // with the child, keys without it and a key that no document has.
  for (const Ask& a : {Ask{{"spec"}, {"template"}}, Ask{{"spec"}, {"containers"}}, Ask{{"releases"}, {}},
                       Ask{{"presubmits", "periodics"}, {}}, Ask{{"metadata"}, {"name"}}, Ask{{"metadata"}, {"labels"}},
                       Ask{{"none"}, {}}})
    EXPECT_EQ(layout.MayHold(a.keys, a.children), MayHoldKeys(text, a.keys, a.children)) << *a.keys.begin();
  // Fixed answers besides the comparison, which would pass if both ways of asking were wrong
  // alike.
  EXPECT_TRUE(layout.MayHold({"spec"}, {"template"}));
  EXPECT_FALSE(layout.MayHold({"metadata"}, {"labels"}));
}

TEST(YamlKeyScan, NeverDeniesWhatARealValuesFileHolds) {
  std::ifstream in(KORVATINE_SOURCE_DIR "/bench/data/chart-values.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // A file that cannot be opened leaves the text empty, and an empty text denies every key, so all
  // the checks below would pass without testing anything.
  ASSERT_FALSE(text.empty());
  // A denial that must be given: a reader saying "may hold" to everything would slip through the
  // loops below, which check denials only.
  EXPECT_FALSE(MayHoldKeys(text, {"spec"}, {"containers"}));
  for (std::string_view key : {"image", "master", "replica", "sentinel", "none"}) {
    for (std::string_view child : {"image", "resources", "tag", "none"}) {
      // Named lists, so their arrays live to the end of the loop body, where both calls use them.
      std::initializer_list<std::string_view> keys{key}, children{child};
      if (!MayHoldKeys(text, keys, children)) EXPECT_FALSE(holds(text, keys, children)) << key << "." << child;
    }
    if (!MayHoldKeys(text, {key}, {})) EXPECT_FALSE(holds(text, {key}, {})) << key;
  }
}

// The root entries under `keys` of every document of `text`, with the source
// texts of their numbers and booleans: what a record decode reads of them.
struct Entries {
  // Counts every document parsed, also those whose root is no mapping and which add no entries.
  size_t documents = 0;
  // An object from the start, so a text with none of the keys compares as "{}". If two documents
  // have the same key, the later one replaces the value.
  Value values = Value::object();
  // Keyed by the path from the root, such as "/image/tag".
  std::map<std::string, std::string> texts;
};

// Passes errors on, where `holds` takes a failing text for an empty one: the comparison below has
// to tell a failure from finding nothing.
Result<Entries> entriesOf(std::string_view text, std::initializer_list<std::string_view> keys) {
  auto docs = Parse(text);
  if (!docs) return fail(docs.error());
  Entries e;
  e.documents = docs->size();
  for (const auto& d : *docs) {
    std::map<std::string, std::string> texts;
    auto v = ToValue(d.root, texts);
    if (!v) return fail(v.error());
    if (!v->is_object()) continue;
    for (auto k : keys) {
      auto it = v->find(std::string(k));
      if (it != v->end()) e.values[std::string(k)] = *it;
      const std::string path = "/" + std::string(k);
      // A scalar under the key has the path itself, anything nested has it followed by "/".
      // Testing for the bare prefix "/image" would also take in "/images/a/tag".
      for (const auto& [p, t] : texts)
        if (p == path || p.starts_with(path + "/")) e.texts[p] = t;
    }
  }
  return e;
}

// Where the scan answers, the entries cut out read as the whole text does.
void expectSameEntries(std::string_view text) {
  auto part = RootEntries(text, {"image", "images"});
  // Declining is allowed here, so callers that need an answer assert it themselves before the
  // call.
  if (!part) return;
  auto whole = entriesOf(text, {"image", "images"});
  // An answer vouches that the whole text parses and converts, so a failure of the whole is the
  // scan's error. The assertion leaves this helper only; the calling test goes on.
  ASSERT_TRUE(whole) << "the scan vouched for a text that fails: " << whole.error().message() << "\n" << text;
  // At most one, not exactly one, since an empty text and one with only comments are answered too.
  EXPECT_LE(whole->documents, 1u) << text;
  auto cut = entriesOf(*part, {"image", "images"});
  ASSERT_TRUE(cut) << cut.error().message() << "\n" << *part;
  // As text: a NaN is not equal to itself (the source texts tell it from null).
  EXPECT_EQ(cut->values.dump(), whole->values.dump()) << text;
  // Catches what the values hide: 1.10 and 1.1 are the same number, and only the source texts
  // differ.
  EXPECT_EQ(cut->texts, whole->texts) << text;
}

TEST(YamlRootEntries, CutsTheEntriesOfPlainBlockLayouts) {
  struct Case {
    const char* text;
    const char* entries;
  };
  // A cut begins at its key's line, so "# about the image" above `image` is dropped, while
  // comments and blank lines after the key stay, up to the next root key. A missing newline at the
  // end of the text is not added.
  const Case cases[] = {
      {"", ""},
      {"# only a comment\n", ""},
      {"replicas: 1\n", ""},
      {"image:\n  repository: a\n  tag: 1.10\nreplicas: 2\n", "image:\n  repository: a\n  tag: 1.10\n"},
      {"a: 1\n# about the image\nimage: # the one\n  tag: \"1\"  # quoted\n\n  registry: 'r'\nb: 2\n",
       "image: # the one\n  tag: \"1\"  # quoted\n\n  registry: 'r'\n"},
      {"images:\n  a:\n    repository: x\nimage:\n  repository: y\n",
       "images:\n  a:\n    repository: x\nimage:\n  repository: y\n"},
      {"\"image\":\n  tag: 1\n", "\"image\":\n  tag: 1\n"},
      {"image:\n  tag: 1", "image:\n  tag: 1"},
      // Layouts followed below the root.
      {"a:\n- x\n- y: 1\n  z: [1, \"2\", 'c']\nimage:\n  tag: 1\n", "image:\n  tag: 1\n"},
      {"a:\n  b: {}\n  c: [ ]\n  d: [\"ALL\"]\n  e: -1\n  f: x:y\n  g: a#b # c: d\nimage: {}\n", "image: {}\n"},
      {"a:\n  - name: x\n    env:\n    - b\n  -\n    c: 1\nimage: []\n", "image: []\n"},
      {"a:\n  script: |\n    image: inside a block scalar\n      deeper\n\n    back\n  b: 1\n", ""},
      {"image:\n  tag: |-\n    1.0\nb: >\n  x\n", "image:\n  tag: |-\n    1.0\n"},
      {"image:\n  tag: |+\n    1.0\n\n", "image:\n  tag: |+\n    1.0\n\n"},
      {"a: \"x \\\"y\\\" \\n\"\nimage: 'it''s'\n", "image: 'it''s'\n"},
      {"image: .nan\n", "image: .nan\n"},
      {"a: caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x90\xB3\nimage: 1\n", "image: 1\n"},
      // Plain scalars going on over the lines below, deeper than their key or entry.
      {"description: a registry to store, sign,\n  and scan content. It adds\n  to the distribution.\nimage: 1\n",
       "image: 1\n"},
      {"image:\n  tag: a\n    b\n", "image:\n  tag: a\n    b\n"},
      {"image:\n  tag: a\n   b\n\n    c x:y http://h/#x\n  registry: r\n",
       "image:\n  tag: a\n   b\n\n    c x:y http://h/#x\n  registry: r\n"},
      {"image: a\n b # the end\n  # deeper comment\nc: 1\n", "image: a\n b # the end\n  # deeper comment\n"},
      {"a: x\n  # a comment ends it\nimage: x\n  y\n", "image: x\n  y\n"},
      {"image: a # comment\n  # deeper comment\nb: 1\n", "image: a # comment\n  # deeper comment\n"},
      {"images:\n- a\n  b\n- name: c\n   d\n  tag: 1\nb: 1\n", "images:\n- a\n  b\n- name: c\n   d\n  tag: 1\n"},
      {"images:\n  - a\n    b\n  - name: c\n     d\n    tag: 1\n", "images:\n  - a\n    b\n  - name: c\n     d\n    tag: 1\n"},
      // The value starting on the line below its key.
      {"a:\n  x\n", ""},
      {"image:\n  tag:\n    1.0\nb:\n    two\n  lines # c\n", "image:\n  tag:\n    1.0\n"},
      {"images:\n-\n  x\n   y\n- z\n", "images:\n-\n  x\n   y\n- z\n"},
      {"image:\n  # first a comment\n  1\n", "image:\n  # first a comment\n  1\n"},
  };
  for (const auto& c : cases) {
    auto part = RootEntries(c.text, {"image", "images"});
    // An empty cut is still an answer, that none of the keys is there, and differs from nullopt.
    // It has to be an assertion because the next line reads through `part`; the first declined row
    // therefore ends the test.
    ASSERT_TRUE(part) << c.text;
    EXPECT_EQ(*part, c.entries) << c.text;
    // Checks the expected cut as well, since it has matched `part` by now and is parsed against
    // the whole text.
    expectSameEntries(c.text);
  }
}

// Being declined says nothing about validity: "---\nimage: 1\n" is good YAML, while a key given
// twice is refused by the parse. Teaching the scan a new layout means moving its row to the table
// above.
TEST(YamlRootEntries, LeavesToTheWholeParseWhatItIsNotSureOf) {
  // Many rows have their trouble away from the keys asked for, as in "a: [1, [2]]\n": an answer
  // vouches for the whole text, so a doubt anywhere is enough to decline.
  const char* const cases[] = {
      // What the line-based reading does not follow.
      "image: {repository: a, tag: b}\n",
      "a: {b: 1}\nimage:\n  tag: 1\n",
      "a: [1, [2]]\n",
      "a: [1,\n  2]\n",
      "base: &b\n  tag: 1\nimage: *b\n",
      "image:\n  tag: &t 1\n",
      "<<: {image: {tag: 1}}\n",
      "a:\n  <<: *b\n",
      "image: 1\n---\nimage: 2\n",
      "---\nimage: 1\n",
      "%YAML 1.1\n---\nimage: 1\n",
      "image: !!str 1\n",
      "image:\n  tag: !t 1\n",
      "? image\n: 1\n",
      "image:\n  tag: \"a\n    b\"\n",
      "image:\n  tag: |2\n    1\n",
      "a: |\n      \n    x\n",
      "image:\n\ttag: 1\n",
      "image: 1\t# c\n",
      "image:\r\n  tag: 1\r\n",
      "\xEF\xBB\xBFimage: 1\n",
      "a: \xEF\xBB\xBF\n",
      "a: \xC2\x85\n",
      "a: \xFF\n",
      "a: \x01\n",
      "\"a\\x41\": 1\n",
      "a: \"\\x41\"\n",
      "- image: 1\n",
      "image\n",
      "  image: 1\n",
      "a: 1\n  b: 2\n",
      "a:\n    b: 1\n  c: 2\n",
      "a:\n  - x\n  b: 1\n",
      "a: - x\n",
      "a: -\n",
      "a: b: c\n",
      "a: b:\n",
      "a: 'x' y\n",
      "a: @x\n",
      "- - a\n",
      // Lines below a plain scalar that do not go on with it, or that a parse reads otherwise.
      "a: x # c\n  y\n",
      "a: x\n  # c\n  y\n",
      "a: x\n  y # c\n  z\n",
      "a: x\n  y: z\n",
      "a: x\n  y:\n",
      "a: x\n  - y\n",
      "a: x\n  -y\n",
      "a: x\n  'y'\n",
      "a: x\n  \"y\"\n",
      "a: x\n  [y]\n",
      "a: x\n  {y}\n",
      "a: x\n  &y\n",
      "a: x\n  *y\n",
      "a: x\n  !y\n",
      "a: x\n  ? y\n",
      "a: x\n  |\n",
      "a: x\n  >\n",
      "a: x\n  %y\n",
      "a: x\n  @y\n",
      "a: x\n  `y\n",
      "a: x\n  ,y\n",
      "a: x\n  :y\n",
      "a: x\n\ty\n",
      "a: x\n  \ty\n",
      "a: 'x'\n  y\n",
      "a: |\n  x\n y\n",
      "b:\n- a: x\n  y\n",
      "b:\n  - x\n  y\n",
      "a:\n  x\n  y: 1\n",
      "a:\n  x # c\n  y\n",
      "a:\n  x\n  # c\n  y\n",
      "a:\n  'x'\n  y\n",
      "a:\n  -x\n",
      // A key given twice, which the parse refuses, at any depth.
      "image: 1\nimage: 2\n",
      "image: 1\n\"image\": 2\n",
      "a:\n  b: 1\n  'b': 2\n",
      "a:\n- k: 1\n  k: 2\n",
      // Found by fuzzing: the source paths of "image/tag" and of "image" then "tag" are alike.
      "image/x:\n  tag: 1\n",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(RootEntries(text, {"image", "images"})) << text;
  }
  // A key whose ":" stands past the reader's simple-key limit.
  EXPECT_FALSE(RootEntries("\"" + std::string(990, 'k') + "\"" + std::string(40, ' ') + ": 1\n", {"image"}));
  // Here 900 characters stand before the ":", within the 1024 a reader takes for an implicit key.
  // The line above puts 990, two quotes and 40 spaces before it, 1032 in all.
  EXPECT_TRUE(RootEntries(std::string(900, 'k') + ": 1\n", {"image"}));
}

// As for the key look: the same entries wherever the lines fall in the
// blocks read at once.
TEST(YamlRootEntries, CutsAlikeWhereverTheLinesFall) {
  const char* const texts[] = {
      "a: caf\xC3\xA9 \xE2\x80\x94 x\nimage:\n  tag: 1 # c: d\n  registry: 'r'\nb: 2\n",
      "image:\n  tag: \"1\"\nlong: a plain scalar running past the blocks that are read at once, "
      "long enough for two\n",
      "a: \xC2\x85\nimage: 1\n",
      "a: \x01\nimage: 1\n",
      "a: \xEF\xBB\xBF\nimage: 1\n",
      "image:\n  tag: 1\n  tag: 2\n",
      "description: a plain scalar going on over the next lines, past the blocks read at once,\n"
      "  and on again # with a comment at its end\nimage:\n  tag:\n    1.0\n",
      "description: a plain scalar going on over the next lines, past the blocks read at once,\n"
      "  with a key in it: here\nimage: 1\n",
  };
  for (const char* text : texts) {
    // Nullopt for some rows, such as the one with `tag` twice; comparing the optionals then
    // demands that every shifted text is declined too.
    const auto part = RootEntries(text, {"image", "images"});
    for (size_t pad = 0; pad < 140; ++pad) {
      // The comment stands before the first root key and belongs to no entry, so the cut has to
      // stay the same byte for byte, not just in its values.
      const std::string moved = "#" + std::string(pad, 'x') + "\n" + text;
      EXPECT_EQ(RootEntries(moved, {"image", "images"}), part) << pad << ' ' << text;
    }
  }
  for (size_t depth = 1; depth < 140; ++depth) {
    const std::string text = "a:\n  b:\n" + std::string(depth + 2, ' ') + "c: d\nimage: 1\n";
    // A nullopt is unequal to the string, so this also fails if the scan declines a deep line.
    EXPECT_EQ(RootEntries(text, {"image"}), "image: 1\n") << depth;
  }
}

TEST(YamlRootEntries, ReadsARealValuesFileAsTheWholeParseDoes) {
  std::ifstream in(KORVATINE_SOURCE_DIR "/bench/data/chart-values.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  auto part = RootEntries(text, {"image", "images"});
  // Needed before the comparison at the end, which returns quietly when the scan declines.
  ASSERT_TRUE(part);
  // Fails as well when the file could not be read, since an empty text gives an empty cut.
  EXPECT_TRUE(part->starts_with("image:\n")) << *part;
  expectSameEntries(text);
}

}  // namespace
}  // namespace korvatine::yaml
