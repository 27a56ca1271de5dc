/*
 * Checks the YAML reader and writer by feeding them short texts and comparing values, offsets,
 * error messages and written bytes with literals. The decode tests go from text through Parse and
 * ToValue to a Value, and the marshal tests go the other way, many of them decoding the output
 * again to prove that nothing changed on the way. The offset tests cut node texts out of the
 * source to show that start and end count bytes of the whole stream. Entry and Manifest take the
 * same path through records. Tests share no state, so they can run in any order.
 */
#include "lib/yaml/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/yaml/internal.hpp"
#include "lib/yaml/treedump.hpp"

namespace korvatine::yaml {
namespace {

// Decodes the first document of a text that is expected to be valid. On failure it records the
// error message and returns a null Value, so the caller's own comparison still runs. ASSERT_TRUE
// cannot be used here because it returns void from the enclosing function.
Value decodeOne(std::string_view text) {
  auto v = Decode(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return v.value_or(Value());
}

// Pairs plain texts with the type they must get, next to near misses that stay text. A leading
// zero does not mean octal: "017" is 17, while "0o17" is 1 * 8 + 7 = 15. 12345678901234567890 is
// above the signed 64-bit maximum but still fits unsigned, so it stays an exact integer.
TEST(YAMLDecode, CoreSchemaTyping) {
  struct Case {
    std::string text;
    Value want;
  } cases[] = {
      {"1.10", 1.1},
      {"\"1.10\"", "1.10"},
      {"'1.10'", "1.10"},
      {"yes", "yes"},
      {"no", "no"},
      {"on", "on"},
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"0x1F", 31},
      {"0o17", 15},
      {"017", 17},
      {"+12", 12},
      {"-0", 0},
      {"true", true},
      {"True", true},
      {"FALSE", false},
      {"tRUE", "tRUE"},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"1.", 1.0},
      {"-1.5e-3", -0.0015},
      {"1_000", "1_000"},
      {"0x", "0x"},
      {"0b101", "0b101"},
      {"1:20", "1:20"},
      {"12345678901234567890", std::uint64_t{12345678901234567890u}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"!!str 1", "1"},
      {"!!int \"12\"", 12},
      {"!!float 3", 3.0},
      {"! 12", "12"},
      {"|\n  text\n", "text\n"},
      {">-\n  a\n  b\n", "a b"},
      {"2024-01-02", "2024-01-02"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOne(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isinf(decodeOne(".inf").get<double>()));
  EXPECT_LT(decodeOne("-.Inf").get<double>(), 0);
  // NaN never compares equal, not even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(decodeOne(".NaN").get<double>()));
  // Twenty nines exceed the unsigned 64-bit maximum of 18446744073709551615, so the number becomes
  // a float instead of wrapping or failing.
  EXPECT_TRUE(decodeOne("99999999999999999999").is_number_float());
}

// An explicit tag is binding: content that does not fit it is an error and does not fall back to
// text as an untagged "x" would.
TEST(YAMLDecode, BadExplicitTag) {
  auto v = Decode("a: !!int x\n");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "yaml: line 1: cannot decode \"x\" as an !!int");
}

TEST(YAMLDecode, MappingsKeepOrderAndTextKeys) {
  Value v = decodeOne("z: 1\na: [x, {b: null}]\n1: one\ntrue: t\n~: n\n");
  // The dump is compared because its text shows the member order too: "z" must stay ahead of "a".
  // The key "~" resolves to null, whose %v form is "<nil>".
  EXPECT_EQ(v.dump(), R"({"z":1,"a":["x",{"b":null}],"1":"one","true":"t","<nil>":"n"})");
}

// Covers where merged members land as well as which value wins.
TEST(YAMLDecode, AnchorsAliasesAndMergeKeys) {
  Value v = decodeOne(R"(
base: &base
  a: 1
  b: 2
other: &other
  b: 20
  c: 30
one:
  <<: *base
  b: 3
list:
  <<: [*other, *base]
  d: 4
explicitFirst:
  a: 9
  <<: *base
seq: &s [1, 2]
again: *s
)");
  EXPECT_EQ(v["one"].dump(), R"({"a":1,"b":3})");
  // In a list of merged maps the earlier one wins, so b is 20 from "other" and not 2 from "base".
  // "base" then only adds a, and the mapping's own d follows the merged members.
  EXPECT_EQ(v["list"].dump(), R"({"b":20,"c":30,"a":1,"d":4})");
  // An explicit key wins when it stands before the "<<" as well, so a stays 9 and only b is taken
  // from the anchor.
  EXPECT_EQ(v["explicitFirst"].dump(), R"({"a":9,"b":2})");
  EXPECT_EQ(v["again"].dump(), "[1,2]");
}

TEST(YAMLDecode, LargeMappingsMergeAndOverride) {
  // Past 16 members a mapping finds its keys through an index.
  std::string text = "base: &base\n";
  // Twenty keys take both "base" and "big" past the threshold of 16, so duplicates between
  // explicit and merged keys are looked up through the index.
  for (int i = 0; i < 20; ++i) text += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  Value v = decodeOne(text + "big:\n  k19: explicit\n  <<: *base\n  k0: first\n");
  std::string want = R"({"k19":"explicit","k0":"first")";
  // k0 and k19 are already in the expected text with their explicit values, so the loop adds only
  // k1 to k18. k19 comes first because it stands before the merge, and the others follow in the
  // order of "base".
  for (int i = 1; i < 19; ++i) want += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(v["big"].dump(), want + "}");
}

// Only numbers and booleans are noted, so "x" and the quoted '2' have no entry. The text matters
// because typing loses it: 1.10 becomes the number 1.1. The path uses the key as written, which
// makes the key 3 "/3".
TEST(YAMLDecode, SourceTextsOfTypedScalars) {
  auto docs = Parse("a:\n  b: 1.10\n  c: [x, 0x1F, true, '2']\n3: 4.50\n");
  ASSERT_TRUE(docs.has_value());
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(ToValue(docs->at(0).root, texts).has_value());
  EXPECT_EQ(texts, (std::map<std::string, std::string>{
                       {"/a/b", "1.10"}, {"/a/c/1", "0x1F"}, {"/a/c/2", "true"}, {"/3", "4.50"}}));
}

// Each text must be refused with a message that begins as given, including its line number where
// the row has one.
TEST(YAMLDecode, Errors) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a: 1\na: 2\n", "yaml: line 2: mapping key \"a\" already defined at line 1"},
      // Past 16 pairs a mapping keeps its keys in an index.
      {[] {
         std::string t;
         for (int i = 0; i < 20; ++i) t += "k" + std::to_string(i) + ": 1\n";
         return t + "k3: 2\n";
       }(),
       "yaml: line 21: mapping key \"k3\" already defined at line 4"},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a:\n  <<: 1\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
      // The parser's own texts, with the line Go's YAML reader names.
      {"a: [1, 2\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"a: 1\n  b: 2\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"a:\n  - b\n  c: d\n", "yaml: line 1: did not find expected '-' indicator"},
      // Inputs that crashed, looped or read uninitialised memory in the former parser.
      {"%\xff\n", "yaml: invalid leading UTF-8 octet"},
      {"? : |\xe5ii", "yaml: invalid trailing UTF-8 octet"},
      {std::string(60000, '['), "yaml: exceeded max depth of 10000"},
      // Keys that are collections of keys that are collections...: text growing twice per level.
      {[] {
         std::string t;
         // No line feed is added here, so all thirty "? " indicators sit on one line, each further
         // right and so nested in the one before. Turning such a key into text escapes the quotes
         // of the inner key again, which doubles it per level; without a limit, thirty levels
         // would mean about 2^30 bytes.
         for (int i = 0; i < 30; ++i) t += std::string(static_cast<size_t>(i) * 2, ' ') + "? ";
         return t + "x\n";
       }(),
       "yaml: line 1: mapping key longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto v = DecodeAll(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    // Only as many characters as the expected text holds are compared, so a row may give just the
    // beginning of a longer message.
    EXPECT_EQ(v.error().message().substr(0, c.want.size()), c.want) << v.error().message();
  }
}

TEST(YAMLDecode, HostileInputsGiveTheirValue) {
  // Within single quotes two quotes stand for one: after the opening quote, four quotes give ''
  // and x follows before the closing one.
  EXPECT_EQ(decodeOne("version: '''''x'\n"), Value::parse(R"({"version": "''x"})"));
  // The explicit key is itself a mapping, from "a" to an empty literal block, so it is written as
  // the JSON text {"a":""}. No ":" entry follows it, which leaves its value null.
  EXPECT_EQ(decodeOne("? a:\t|"), Value::parse(R"({"{\"a\":\"\"}": null})"));
}

// Depth must be held in heap memory and not in recursive calls, for parsing, for conversion and
// for destroying the results alike.
TEST(YAMLDecode, DeepNestingCostsNoCallStack) {
  // As deep as allowed, in flow and in block style.
  std::string flow = std::string(10000, '[') + std::string(10000, ']');
  auto v = Decode(flow);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  std::string block;
  // Each line is one blank deeper than the last, which nests 5000 mappings. The indentation alone
  // comes to about 12.5 million bytes, so raising the depth makes the text grow with its square.
  for (int i = 0; i < 5000; ++i) block += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  block += std::string(5000, ' ') + "v: 1\n";
  auto b = Decode(block);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // A pointer steps down level by level, which avoids copying a deeply nested Value at every step.
  const Value* at = &*b;
  for (int i = 0; i < 5000; ++i) at = &(*at)["k"];
  EXPECT_EQ((*at)["v"], 1);
  // One level more than allowed.
  std::string deeper = "a:\n  " + std::string(10001, '[') + std::string(10001, ']');
  auto d = Decode(deeper);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "yaml: line 2: exceeded max depth of 10000");
}

// "a" holds 10 scalars and each later anchor holds ten aliases of the one before, so "j" would
// expand to 10^10 scalars from a text of under 500 bytes. Aliases are replaced by copies, so the
// decoder has to stop before it builds them.
TEST(YAMLDecode, ExcessiveAliasingIsRefused) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char name = 'b'; name <= 'j'; ++name) {
    text += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*" + prev;
    text += "]\n";
    prev = name;
  }
  auto v = Decode(text);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "yaml: document contains excessive aliasing");
}

// A "---" with only a comment after it still makes a null document, while the closing "..." does
// not start a fourth one.
TEST(YAMLDecode, MultipleDocuments) {
  auto docs = DecodeAll("a: 1\n---\n# nothing\n---\n- b\n...\n");
  ASSERT_TRUE(docs.has_value());
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0].dump(), R"({"a":1})");
  EXPECT_TRUE((*docs)[1].is_null());
  EXPECT_EQ((*docs)[2].dump(), R"(["b"])");
  // A stream without documents gives an empty list from DecodeAll, whereas Decode gives null, as
  // the comment-only text below shows.
  auto none = DecodeAll("");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(decodeOne("# only a comment\n").is_null());
}

// Cuts a node's own text out of the source. `text` must be the whole stream that was parsed, even
// for nodes of a later document, because offsets do not restart at "---".
std::string textOf(std::string_view text, const Node& n) { return std::string(text.substr(n.start, n.end - n.start)); }

TEST(YAMLParse, OffsetsPointAtNodeText) {
  const std::string text =
      "# top comment\n"
      "---\n"
      "image:\n"
      "  tag: '1.25.3'    # pinned\n"
      "  name: \"say \\\"hi\\\"\"\n"
      "list: [1, 2,   3]\n"
      "block: |-\n"
      "  line one\n"
      "  line two\n"
      "anchored: &x plain value   # c\n"
      "alias: *x\n"
      "...\n"
      "# between\n"
      "---\n"
      "caf\xc3\xa9: v2.0.0 # second\n"
      "items:\n"
      "  - a: 1\n"
      "    b: 2\n"
      "  - last\n";
  auto docs = Parse(text);
  ASSERT_TRUE(docs.has_value()) << docs.error().message();
  ASSERT_EQ(docs->size(), 2u);
  const Node& d0 = (*docs)[0].root;
  EXPECT_TRUE((*docs)[0].explicitStart);
  // The document starts at its marker, so the comment line above it belongs to no document range.
  EXPECT_EQ(text.substr((*docs)[0].start, 3), "---");
  const Node* tag = d0.find("image")->find("tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(textOf(text, *tag), "'1.25.3'");
  EXPECT_EQ(text.substr(tag->valueStart, tag->valueEnd - tag->valueStart), "1.25.3");
  EXPECT_EQ(tag->style, Style::SingleQuoted);
  EXPECT_EQ(tag->line, 3);
  EXPECT_EQ(tag->column, 7);
  const Node* name = d0.find("image")->find("name");
  EXPECT_EQ(textOf(text, *name), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(name->value, "say \"hi\"");
  // A block mapping begins at its first key, without that line's indentation, and spans everything
  // up to the end of its last value, including comments between entries.
  EXPECT_EQ(textOf(text, *d0.find("image")), "tag: '1.25.3'    # pinned\n  name: \"say \\\"hi\\\"\"");
  EXPECT_EQ(textOf(text, *d0.find("list")), "[1, 2,   3]");
  EXPECT_EQ(textOf(text, d0.find("list")->items[2]), "3");
  const Node* block = d0.find("block");
  EXPECT_EQ(block->style, Style::Literal);
  // The node's text keeps the last line feed even though "|-" strips it from the value. Replacing
  // this range therefore needs a line feed at the end of the new text.
  EXPECT_EQ(textOf(text, *block), "|-\n  line one\n  line two\n");
  EXPECT_EQ(block->value, "line one\nline two");
  const Node* anchored = d0.find("anchored");
  EXPECT_EQ(textOf(text, *anchored), "plain value");
  EXPECT_EQ(anchored->anchor, "x");
  const Node* alias = d0.find("alias");
  EXPECT_EQ(alias->kind, NodeKind::Alias);
  EXPECT_EQ(textOf(text, *alias), "*x");

  const Node& d1 = (*docs)[1].root;
  const Node* v2 = d1.find("caf\xc3\xa9");
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(textOf(text, *v2), "v2.0.0");
  EXPECT_EQ(textOf(text, d1.pairs[0].key), "caf\xc3\xa9");
  const Node* items = d1.find("items");
  EXPECT_EQ(textOf(text, *items), "- a: 1\n    b: 2\n  - last");
  EXPECT_EQ(textOf(text, items->items[0]), "a: 1\n    b: 2");
  EXPECT_EQ(textOf(text, *items->items[0].find("b")), "2");
  // The root ends with its last value, so the stream's final line feed, the 1 subtracted here,
  // lies outside it.
  EXPECT_EQ(textOf(text, d1), text.substr(text.find("caf"), text.size() - text.find("caf") - 1));

  // Splicing at the offsets changes only those bytes.
  std::string edited = text;
  // The later position is replaced first. Edits made from the back to the front leave earlier
  // offsets valid even when a new text has another length; here the lengths happen to be equal.
  edited.replace(v2->start, v2->end - v2->start, "v3.0.0");
  edited.replace(tag->start, tag->end - tag->start, "'1.27.0'");
  std::string want = text;
  want.replace(want.find("v2.0.0"), 6, "v3.0.0");
  want.replace(want.find("1.25.3"), 6, "1.27.0");
  EXPECT_EQ(edited, want);
}

TEST(YAMLParse, OffsetsWithBOMAndCRLF) {
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows, and the "a" would become part of "\xbf". The mark's three bytes count towards the
  // offsets.
  const std::string text = "\xef\xbb\xbf" "a: 1\r\nb: \"x\"\r\n";
  auto docs = Parse(text);
  ASSERT_TRUE(docs.has_value());
  const Node* b = (*docs)[0].root.find("b");
  EXPECT_EQ(textOf(text, *b), "\"x\"");
  EXPECT_EQ(textOf(text, *(*docs)[0].root.find("a")), "1");
}

TEST(YAMLParse, OffsetsAreBytes) {
  // The parser counts characters; offsets count bytes, whatever the line ends.
  const std::string text = "k\xc3\xa9y: v\xc3\xa4lue\rb: '\xc3\xbc' # c\r\xe2\x82\xac: [x, \xf0\x9f\x99\x82]\r";
  auto docs = Parse(text);
  ASSERT_TRUE(docs.has_value()) << docs.error().message();
  const Node& root = (*docs)[0].root;
  EXPECT_EQ(textOf(text, *root.find("k\xc3\xa9y")), "v\xc3\xa4lue");
  const Node* b = root.find("b");
  EXPECT_EQ(textOf(text, *b), "'\xc3\xbc'");
  EXPECT_EQ(b->line, 1);
  const Node* list = root.find("\xe2\x82\xac");
  EXPECT_EQ(textOf(text, *list), "[x, \xf0\x9f\x99\x82]");
  EXPECT_EQ(textOf(text, list->items[1]), "\xf0\x9f\x99\x82");
  EXPECT_EQ(list->line, 2);
}

TEST(YAMLParse, ValuesLeftOutStayAtTheirKey) {
  // The value of an explicit key given none is not placed at the next entry.
  const std::string text = "image:\n  ? tag\nother: 1\n";
  auto docs = Parse(text);
  ASSERT_TRUE(docs.has_value()) << docs.error().message();
  const Node* tag = (*docs)[0].root.find("image")->find("tag");
  ASSERT_NE(tag, nullptr);
  // The missing value is an empty range directly after its key's three letters, so text spliced in
  // there lands beside "tag" and not before "other".
  EXPECT_EQ(tag->start, text.find("tag") + 3);
  EXPECT_EQ(tag->start, tag->end);
}

// Whole comment lines may be left out of what the scanner reads; the trees,
// positions and errors must be those of the whole text.
TEST(YAMLParse, LeavingOutCommentLinesChangesNothing) {
  // Many rows hold lines that begin with "#" but are content, such as those inside block or quoted
  // scalars; leaving one of these out would change the value. The row with a zero byte passes its
  // length, 26, because the literal would otherwise end at that byte.
  const std::vector<std::string> texts = {
      "# head\na: 1\n  # inside\nb:\n  # c\n  - x\n  # c\n  - y\n# tail\n",
      "a: |\n  # content\n  x\n# real\nb: 1\n",
      "a: |\n    x\n  # less than the content\nb: 1\n",
      "a: |\n    x\n    # as deep as the content\nb: 1\n",
      "a: |+\n  x\n\n# c\nb: 1\n",
      "a: |2\n    x\n   # c\nb: 1\n",
      "a: |\n# c\nb: 1\n",
      "a: >\n    x\n  # c\n    y\n",
      "k:\n  s: |\n    line\n      # deep\n  t: 2\n",
      "- |\n  x\n# c\n- >-\n  y\n  # z\n",
      "a: word\n  # c\n  more\n",
      "a: \"x\n# y\n z\"\n",
      "a: 'x\n  # y\n z'\n",
      "a: [1,\n# c\n 2]\n",
      "a:\n# c\nb: 1\n",
      "a: &x\n# c\n  v\nb: *x\n",
      "a: !!str\n# c\n  v\n",
      "# c\n---\n# c\na: 1\n...\n# c\n---\nb: 2\n",
      "# only\n# comments\n",
      "a: 1\n# end",
      "a:\t1\n\t# c\nb: 2\n",
      "a: 1\n# c\na: 2\n",
      "# c\n# c\na: [\n",
      "key: value # trailing\n  # c\nother: x\n",
      "? complex\n# c\n: value\n",
      std::string("a: 1\n# with \0 inside\nb: 2\n", 26),
      "a: 1\n# with \x7f inside\nb: 2\n",
      "#  c\n\xEF\xBB\xBF---\n#1..\n\n",
      // A comment right after a block scalar's header, with no blank before it.
      "s: >#-\n  e l in\n  #\n#&c\nb: af\n",
      "s: |2#c\n   x\n   # in\nb: 1\n",
      // A tab leading the line after a comment line.
      "---\n5--\n#0..\n\t",
      "a: x\n# c\n \tb\n",
      // Content of a block scalar that reads like a header.
      "s: >-\n  e l ib: a s: >-\n  e l in\n  #\n# c\nb: af\n",
      // A header on a line of its own, deeper than the node it belongs to.
      "k:\n  !t >-\n !1 x\n  #\n# c\nb: af\n",
      "--- |\n# content\nx\n",
  };
  // Parsing along "b" turns the collections beside it into summaries, so their digests have to
  // agree as well.
  std::vector<PathStep> path = {PathStep{false, "b", 0}};
  for (const auto& text : texts) {
    for (const std::vector<PathStep>* only : {static_cast<const std::vector<PathStep>*>(nullptr),
                                              static_cast<const std::vector<PathStep>*>(&path)}) {
      ParseOptions options;
      options.only = only;
      // Reading with every line kept serves as the reference, so a new row needs no expected tree.
      // Rows that do not parse, such as the unclosed "a: [", belong here too.
      EXPECT_EQ(DumpTrees(ParseLeavingOutComments(text, options, CommentLines::Always)),
                DumpTrees(ParseLeavingOutComments(text, options, CommentLines::Never)))
          << text;
    }
  }
}

TEST(YAMLParse, LeavingOutCommentLinesOfALargeFile) {
  // Large enough for the default to leave the comment lines out.
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "## the setting " + std::to_string(i) + "\n## more words about it\nkey" + std::to_string(i) +
            ":\n  # nested note\n  value: |\n    text " + std::to_string(i) + "\n  # after\n  other: " +
            std::to_string(i) + "\n";
  auto expected = DumpTrees(ParseLeavingOutComments(text, {}, CommentLines::Never));
  EXPECT_EQ(DumpTrees(Parse(text)), expected);
  const Node* v = (*Parse(text))[0].root.find("key199")->find("value");
  EXPECT_EQ(text.substr(v->valueStart, v->valueEnd - v->valueStart), "    text 199\n");
  EXPECT_EQ(v->line, 200 * 8 - 4);
}

TEST(YAMLMarshal, BlockTextsThatStartBlankReadBack) {
  // The indentation indicator counts from the enclosing entries, "- " included.
  Value v = Value::parse(R"({"top": "\nq\n", "list": ["\nq\n", {"a": " x\ny"}], "m": {"n": {"o": "\n\nz"}},
                             "ls": "@ >: q\u2028", "ps": "a\u2029b\nc", "cr": "&\r0b:b",
                             "tab": "\t\n", "tabs": ["\tx\n\ty"]})");
  // A block text that begins with blanks or a line break cannot show its indentation by its first
  // line, so the header has to state it as a number. That number depends on the indent width,
  // hence two widths.
  for (int indent : {2, 4}) {
    std::string out = Marshal(v, {.indent = indent, .order = json::KeyOrder::Stored});
    auto back = Decode(out);
    ASSERT_TRUE(back.has_value()) << out << back.error().message();
    EXPECT_EQ(*back, v) << out;
  }
}

// YAML limits a key written without "?" to 1024 characters, so one of 2000 has to take the
// explicit form to be readable again.
TEST(YAMLMarshal, LongKeysAreExplicit) {
  std::string key(2000, 'k');
  Value v = Value::object({{key, Value::object({{"a", 1}})}, {"short", Value::array({Value::object({{key, "x"}})})}});
  std::string out = Marshal(v, {.indent = 4, .order = json::KeyOrder::Stored});
  // The ":" stands in the column of its "?", which is column 6 inside the sequence item. A scalar
  // value stays on that line, while a mapping starts on the next one.
  EXPECT_EQ(out, "? " + key + "\n:\n    a: 1\nshort:\n    - ? " + key + "\n      : x\n");
  auto back = Decode(out);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, v);
}

TEST(YAMLMarshal, Layout) {
  Value v = Value::parse(R"({
    "name": "demo",
    "empty": {}, "none": [], "nil": null,
    "spec": {"files": ["a.yaml", "b.yaml"], "deep": {"key": 1.5}},
    "list": [{"a": 1, "b": {"c": true}}, [1, 2], "x"],
    "text": "first\nsecond"
  })");
  // Keys of a mapping inside an item line up after the "- ", here at column 6. What is nested
  // below them goes to the next multiple of the indent, so "c" is at column 8 and not at 10.
  EXPECT_EQ(Marshal(v, {.indent = 4, .order = json::KeyOrder::Stored}),
            "name: demo\n"
            "empty: {}\n"
            "none: []\n"
            "nil: null\n"
            "spec:\n"
            "    files:\n"
            "        - a.yaml\n"
            "        - b.yaml\n"
            "    deep:\n"
            "        key: 1.5\n"
            "list:\n"
            "    - a: 1\n"
            "      b:\n"
            "        c: true\n"
            "    - - 1\n"
            "      - 2\n"
            "    - x\n"
            "text: |-\n"
            "    first\n"
            "    second\n");
  // No order is given, so the default sorts the keys at every level and puts "a" before "b".
  EXPECT_EQ(Marshal(Value::parse(R"({"b":{"y":1,"x":[1]},"a":2})"), {.indent = 2}), "a: 2\nb:\n  x:\n    - 1\n  \"y\": 1\n");
  EXPECT_EQ(Marshal(Value::parse(R"([{"a":1}])")), "- a: 1\n");
  EXPECT_EQ(Marshal(Value("plain")), "plain\n");
  EXPECT_EQ(Marshal(Value::object()), "{}\n");
}

// Double quotes mark text that would read back as another type, or that needs escapes like the
// bell. Single quotes mark text whose characters would be taken for syntax, as in "a: b". Texts
// with line breaks become literal blocks unless a blank stands before the break.
TEST(YAMLMarshal, TextQuoting) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text", "plain text"},
      {"", "\"\""},
      {"1.10", "\"1.10\""},
      {"123", "\"123\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"1:20", "\"1:20\""},
      {"0x1F", "\"0x1F\""},
      {"- item", "'- item'"},
      {"*.yaml", "'*.yaml'"},
      {"a: b", "'a: b'"},
      {"ends:", "'ends:'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"{x}", "'{x}'"},
      {"a,b", "a,b"},
      {"--- doc", "'--- doc'"},
      {"tab\there", "tab\there"},
      {"fold \t\t", "'fold \t\t'"},
      {"<<", "\"<<\""},
      {"\tlead", "'\tlead'"},
      {"bell\a", "\"bell\\a\""},
      {"caf\u00e9", "caf\u00e9"},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"{{ .x }}", "'{{ .x }}'"},
      {"trailing \nspace", "\"trailing \\nspace\""},
      {"two\n", "|\n    two"},
      {"two\n\n", "|+\n    two\n"},
      {" indented\nx", "|4-\n     indented\n    x"},
  };
  for (const auto& c : cases) {
    // The default indent of 4 shows in the rows with blocks: the text that begins with a blank
    // gets the header "|4-", and its own blank follows the four of the indentation.
    EXPECT_EQ(Marshal(Value::object({{"k", c.in}})), "k: " + c.want + "\n") << c.in;
    auto back = Decode(Marshal(Value::object({{"k", c.in}})));
    ASSERT_TRUE(back.has_value()) << c.in;
    EXPECT_EQ((*back)["k"], c.in) << c.in;
  }
}

// The two helpers answer different questions: NeedsQuotes looks at the type a text would read back
// as, AnalyzeScalar at the characters it holds. A plain scalar needs both to agree.
TEST(YAMLMarshal, ScalarHelpers) {
  EXPECT_TRUE(NeedsQuotes("1.10"));
  EXPECT_TRUE(NeedsQuotes("yes"));
  EXPECT_TRUE(NeedsQuotes(""));
  EXPECT_FALSE(NeedsQuotes("v1.2.3"));
  EXPECT_TRUE(AnalyzeScalar("v1.2.3").plainAllowed);
  EXPECT_FALSE(AnalyzeScalar("a: b").plainAllowed);
  // The comma is harmless in block context, but inside [..] it would end the scalar after "a".
  EXPECT_TRUE(AnalyzeScalar("a, b").flowIndicators);
  EXPECT_TRUE(AnalyzeScalar("a\nb").multiline);
  EXPECT_EQ(DoubleQuoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(SingleQuoted("it's"), "'it''s'");
  // The writer's shortcut answers as the full resolution does.
  for (const char* t : {"", "~", "null", "Null", "NULL", "nUll", "true", "True", "TRUE", "tRue", "false", "yes", "1", "-1",
                        "+1", "0x1f", "0o17", "1e3", ".5", ".inf", "-.Inf", ".nan", "v1", "x", "_a", "1a", "e5", "inf"})
    EXPECT_EQ(PlainScalarIsText(t), ResolvePlainScalar(t).is_string()) << t;
}

TEST(YAMLMarshal, NumbersAndKeys) {
  Value v = Value::object({{"f", 1.0}, {"e", 1e21}, {"i", -3}, {"inf", INFINITY}, {"1", "k"}, {"", "empty"}});
  // A float without a fraction is written without a point, so 1.0 becomes "1" and reads back as an
  // integer. The key "1" is quoted to stay text.
  EXPECT_EQ(Marshal(v, {.order = json::KeyOrder::Stored}), "f: 1\ne: 1e+21\ni: -3\ninf: .inf\n\"1\": k\n\"\": empty\n");
}

// A nested record with a generic Value among its fields, so one manifest exercises typed and
// untyped content together.
struct Entry {
  std::string Name;
  std::string Kind;
  Value Spec;
  std::vector<std::string> DependsOn;
  static const record::Fields<Entry>& fields() {
    // Built on the first call and shared by later ones. The order of this list is the order in
    // which the writer puts the keys.
    static const record::Fields<Entry> f{
        RECORD_FIELD(Entry, Name),
        RECORD_FIELD(Entry, Kind),
        RECORD_FIELD(Entry, Spec),
        RECORD_FIELD(Entry, DependsOn),
    };
    return f;
  }
  bool operator==(const Entry&) const = default;
};

// The manifest keys are the member names in lower case, as in "pipelineid". The maps are sorted by
// key, so "alpha" is written before "zeta" whatever the source order was.
struct Manifest {
  std::string Name;
  std::string PipelineID;
  std::string Version;
  std::map<std::string, Entry> Sources;
  std::map<std::string, std::string> Labels;
  static const record::Fields<Manifest>& fields() {
    static const record::Fields<Manifest> f{
        RECORD_FIELD(Manifest, Name),
        RECORD_FIELD(Manifest, PipelineID),
        RECORD_FIELD(Manifest, Version),
        RECORD_FIELD(Manifest, Sources),
        RECORD_FIELD(Manifest, Labels),
    };
    return f;
  }
  bool operator==(const Manifest&) const = default;
};

// Reads a manifest with unsorted keys, writes it, and requires that reading and writing once more
// gives the same bytes.
TEST(YAMLManifest, WriterIsStableAndReadsBack) {
  const std::string text = R"(labels:
  team: a
  tier: 1
  hex: 0x1F
  yes: True
sources:
  zeta:
    kind: shell
    spec: {command: "echo 1.10", z: 1, a: [b, {y: 2, x: 1}]}
  alpha:
    name: Get version
    kind: file
    dependson: [zeta]
name: demo
version: 1.10
)";
  auto parsed = DecodeAllInto<Manifest>(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 1u);
  const Manifest& m = parsed->front();
  EXPECT_EQ(m.Labels.at("tier"), "1");
  // Text fields take the scalar's source text, noted by ToValue; built from the typed value this
  // label would read "31", and the next one "true".
  EXPECT_EQ(m.Labels.at("hex"), "0x1F");
  EXPECT_EQ(m.Labels.at("yes"), "True");
  EXPECT_EQ(m.Version, "1.10");  // a text field takes the scalar as written
  std::string once = MarshalManifest(m);
  // Keys come in field order and not in source order. The empty fields are gone: the manifest has
  // no "pipelineid", "alpha" no "spec" and "zeta" no "name".
  EXPECT_EQ(once,
            "name: demo\n"
            "version: \"1.10\"\n"
            "sources:\n"
            "    alpha:\n"
            "        name: Get version\n"
            "        kind: file\n"
            "        dependson:\n"
            "            - zeta\n"
            "    zeta:\n"
            "        kind: shell\n"
            "        spec:\n"
            "            a:\n"
            "                - b\n"
            "                - x: 1\n"
            "                  \"y\": 2\n"  // yaml.v3 quotes the YAML 1.1 booleans y and n
            "            command: echo 1.10\n"
            "            z: 1\n"
            "labels:\n"
            "    hex: \"0x1F\"\n"
            "    team: a\n"
            "    tier: \"1\"\n"
            "    \"yes\": \"True\"\n");
  auto back = DecodeAllInto<Manifest>(once);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Equal up to the order of generic maps, which the writer sorts.
  EXPECT_EQ(record::toJSON(back->front()).value(), record::toJSON(m).value());
  // "alpha" has no spec, so no generic map is involved and the records can be compared directly.
  EXPECT_EQ(back->front().Sources.at("alpha"), m.Sources.at("alpha"));
  EXPECT_EQ(MarshalManifest(back->front()), once);
  // Without the manifest rule empty fields stay.
  Manifest empty;
  // With every field left out the record is an empty mapping, which is written as "{}" and not as
  // an empty text.
  EXPECT_EQ(MarshalManifest(empty), "{}\n");
  EXPECT_EQ(MarshalRecord(empty, 2), "name: \"\"\npipelineid: \"\"\nversion: \"\"\nsources: {}\nlabels: {}\n");
}

// "Name" does not match "name", and the unmatched key is passed over without an error, which
// leaves the field empty. Each document is decoded into a fresh record, so nothing carries over
// from the first to the second.
TEST(YAMLManifest, KeysMatchExactlyInManifests) {
  auto parsed = DecodeAllInto<Manifest>("Name: upper\npipelineid: p\n---\nname: two\n");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].Name, "");
  EXPECT_EQ((*parsed)[0].PipelineID, "p");
  EXPECT_EQ((*parsed)[1].Name, "two");
}

}  // namespace
}  // namespace korvatine::yaml
