#include "lib/cue/cue.hpp"

#include <gtest/gtest.h>

namespace korvatine::cue {
namespace {

Result<Value> decode(const std::string& src, const Value& scope = Value::object()) {
  return Compile(src, "m.cue", scope).Decode();
}

struct DecodeCase {
  const char* name;
  const char* src;
  const char* json;
};

TEST(CueDecode, Evaluates) {
  const DecodeCase cases[] = {
      {"scalars", "package p\n// c\na: 1\nb: 1.5\nc: true\nd: null\ne: \"x\"\nf: 0x1F\ng: -2\nh: 1_000\n",
       R"({"a":1,"b":1.5,"c":true,"d":null,"e":"x","f":31,"g":-2,"h":1000})"},
      {"labels", "\"a-b\": 1\n#d: 2\n_h: 3\no?: 4\nq: #d + _h\n", R"({"a-b":1,"q":5})"},
      {"shorthand and repeated fields", "a: b: c: 1\na: b: d: 2\na: e: 3\n", R"({"a":{"b":{"c":1,"d":2},"e":3}})"},
      {"escapes", R"(s: "a\tb\"\\\u00e9\n")", R"({"s":"a\tb\"\\é\n"})"},
      {"multi-line string", "s: \"\"\"\n\tone\n\t  two\n\t\"\"\"\n", R"({"s":"one\n  two"})"},
      {"interpolation", "n: 3\nw: \"x\"\ns: \"\\(w)-\\(n + 1)-\\(n > 2)-\\(\"in\\(w)\")\"\n",
       R"({"n":3,"w":"x","s":"x-4-true-inx"})"},
      {"references", "a: {b: 1, c: b + 1}\nd: a.c\ne: a[\"b\"]\nl: [1, [2, 3]]\nf: l[1][0]\n",
       R"({"a":{"b":1,"c":2},"d":2,"e":1,"l":[1,[2,3]],"f":2})"},
      {"unification", "a: {x: int, y: \"s\"} & {x: 1}\nb: string\nb: \"t\"\nc: number & 2.5\nd: _ & 4\n",
       R"({"a":{"x":1,"y":"s"},"b":"t","c":2.5,"d":4})"},
      {"disjunction defaults", "a: *\"x\" | string\nb: *\"x\" | string\nb: \"y\"\nc: 1 | 2\nc: 2\nd: (*1 | 2) + 1\n",
       R"({"a":"x","b":"y","c":2,"d":2})"},
      {"definitions bind late", "#D: {x: int, y: x + 1, z: *\"d\" | string}\na: #D & {x: 1}\nb: #D & {x: 5, z: \"e\"}\n",
       R"({"a":{"x":1,"y":2,"z":"d"},"b":{"x":5,"y":6,"z":"e"}})"},
      {"embedding", "#B: {kind: \"yaml\"}\nt: {#B, spec: {file: \"f\"}}\nv: {\"only\"}\n",
       R"({"t":{"spec":{"file":"f"},"kind":"yaml"},"v":"only"})"},
      {"let", "let x = \"v\"\na: x + x\nb: {let y = a, c: y}\n", R"({"a":"vv","b":{"c":"vv"}})"},
      {"plus", "a: \"a\" + \"b\"\nb: 1 + 2\nc: 1 + 0.5\nd: [1] + [2, 3]\n", R"({"a":"ab","b":3,"c":1.5,"d":[1,2,3]})"},
      {"comparisons and logic",
       "a: 1 < 2\nb: \"a\" >= \"b\"\nc: 1 == 1.0\nd: null != 1\ne: !(true && false) || false\nf: \"x\" == \"x\"\n",
       R"({"a":true,"b":false,"c":true,"d":true,"e":true,"f":true})"},
      {"comprehensions",
       "xs: [1, 2, 3]\nm: {for i, x in xs if x > 1 {\"k\\(i)\": x}}\nl: [for x in xs if x != 2 {x + 10}]\n"
       "s: {for k, v in {a: 1, b: 2} {(k): v}}\nif true {top: 1}\nif false {no: 1}\n",
       R"({"xs":[1,2,3],"m":{"k1":2,"k2":3},"l":[11,13],"s":{"a":1,"b":2},"top":1})"},
      {"reference cycle adds nothing", "a: b\nb: a\na: 1\n", R"({"a":1,"b":1})"},
      {"keywords as labels", "if: 1\nfor: 2\nlet: 3\nin: 4\n", R"({"if":1,"for":2,"let":3,"in":4})"},
      {"optional field constrains", "#C: {a?: string, b: int}\nc: #C & {a: \"s\", b: 1}\n", R"({"c":{"a":"s","b":1}})"},
  };
  for (const auto& c : cases) {
    auto v = decode(c.src);
    ASSERT_TRUE(v) << c.name << ": " << v.error().message();
    EXPECT_EQ(v->dump(), Value::parse(c.json, nullptr, false).dump()) << c.name;
  }
}

TEST(CueDecode, ScopeIsVisibleAsDefinition) {
  Value scope = {{"#values", {{"who", "alice"}, {"files", {"a.yaml", "b.yaml"}}}}};
  auto v = decode(
      "name: \"cue-\\(#values.who)\"\n"
      "targets: {for f in #values.files {\"\\(f)\": {kind: \"yaml\", spec: file: f}}}\n",
      scope);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->dump(),
            R"({"name":"cue-alice","targets":{"a.yaml":{"kind":"yaml","spec":{"file":"a.yaml"}},"b.yaml":{"kind":"yaml","spec":{"file":"b.yaml"}}}})");
  // The scope's definition is closed like any other.
  auto closed = decode("x: #values & {extra: 1}\n", scope);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().message().find("field extra not allowed"), std::string::npos) << closed.error().message();
}

struct ErrorCase {
  const char* name;
  const char* src;
  const char* message;  // the whole message
};

const std::string kDeep = "a: " + std::string(1000, '[');

TEST(CueDecode, Errors) {
  const ErrorCase cases[] = {
      {"import", "package x\n\nimport \"strings\"\n", "m.cue:3:1: unsupported CUE construct: import"},
      {"bound", "a: >=1\n", "m.cue:1:4: unsupported CUE construct: bound >="},
      {"regexp", "a: \"x\" =~ \"y\"\n", "m.cue:1:8: unsupported CUE construct: regular expression match"},
      {"pattern", "a: {[string]: int}\n", "m.cue:1:5: unsupported CUE construct: pattern constraint"},
      {"call", "a: len(\"x\")\n", "m.cue:1:7: unsupported CUE construct: function call"},
      {"builtin", "a: uint\n", "m.cue:1:4: unsupported CUE construct: builtin uint"},
      {"arithmetic", "a: 2 * 3\n", "m.cue:1:6: unsupported CUE construct: arithmetic operator *"},
      {"ellipsis", "a: [1, ...]\n", "m.cue:1:8: unsupported CUE construct: open list"},
      {"not concrete", "a: {b: string}\n", "m.cue:1:8: a.b: incomplete value string"},
      {"unresolved disjunction", "a: \"x\" | \"y\"\n", "m.cue:1:4: a: incomplete value \"x\" | \"y\""},
      {"conflict", "a: 1\na: 2\n", "m.cue:2:4: a: conflicting values 1 and 2"},
      {"type conflict", "a: int & \"s\"\n", "m.cue:1:10: a: conflicting values int and \"s\" (mismatched types int and string)"},
      {"closed definition", "#D: {a: int}\nx: #D & {b: 1}\n", "m.cue:2:10: x: field b not allowed"},
      {"unknown reference", "a: b\n", "m.cue:1:4: a: reference \"b\" not found"},
      {"scope missing", "name: #values.who\n", "m.cue:1:7: name: reference \"#values\" not found"},
      {"list index", "l: [1]\na: l[3]\n", "m.cue:2:5: a: index out of range [3] with length 1"},
      {"syntax", "a: {\n", "m.cue:2:1: expected '}', found end of file"},
      {"bad operands", "a: 1 + \"s\"\n", "m.cue:1:4: a: invalid operands 1 and \"s\" to '+' (type int and string)"},
      {"structural cycle", "a: {b: a}\n", ""},
      {"invalid UTF-8", "a: 1\nb: \"x\xff\"\n", "m.cue:2:6: illegal UTF-8 encoding"},
      {"nesting", kDeep.c_str(), "m.cue:1:103: too deeply nested"},
  };
  for (const auto& c : cases) {
    auto v = decode(c.src);
    ASSERT_FALSE(v) << c.name << ": " << v->dump();
    if (*c.message) {
      EXPECT_EQ(v.error().message(), c.message) << c.name;
    }
  }
}

TEST(CueDecode, RunawayInputStopsWithAnError) {
  std::string src = "a0: \"xxxxxxxxxxxxxxxx\"\n";
  for (int k = 1; k < 40; ++k) src += "a" + std::to_string(k) + ": a" + std::to_string(k - 1) + " + a" +
                                      std::to_string(k - 1) + "\n";
  auto v = decode(src);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("too"), std::string::npos) << v.error().message();
}

TEST(CueFormat, CanonicalLayout) {
  const char* src =
      "package m\n"
      "// lead\n"
      "\"name\":   \"x\"  // trailing\n"
      "\n"
      "\"a-b\": {c: 1, d: [1,2]}\n"
      "#D: {x: *1 | int}\n"
      "s: \"\"\"\n"
      "    one \\(name)\n"
      "    \"\"\"\n"
      "l: [for x in [1] {x}]\n";
  auto out = Format(src, "m.cue");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out,
            "package m\n"
            "// lead\n"
            "name: \"x\" // trailing\n"
            "\n"
            "\"a-b\": {\n\tc: 1\n\td: [1, 2]\n}\n"
            "#D: {\n\tx: *1 | int\n}\n"
            "s: \"\"\"\n\tone \\(name)\n\t\"\"\"\n"
            "l: [\n\tfor x in [1] {\n\t\tx\n\t},\n]\n");
  // Formatting is stable and keeps the meaning.
  auto again = Format(*out, "m.cue");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *out);
  EXPECT_EQ(Compile(src, "m.cue").Decode()->dump(), Compile(*out, "m.cue").Decode()->dump());
}

TEST(CueFormat, KeepsTextsParseable) {
  // A number before a selector would read as a fraction without parentheses.
  auto out = Format("a: 1 .z\nb: 2.5 .y\n", "m.cue");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "a: (1).z\nb: (2.5).y\n");
  EXPECT_TRUE(Parse(*out, "m.cue"));
}

TEST(CueFormat, FinalValue) {
  auto inst = Compile("#D: {a: int}\nx: #D & {a: 1}\nn: *\"d\" | string\nl: [{b: 1.0}]\nt: string\n", "m.cue");
  auto out = inst.Format();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "x: {\n\ta: 1\n}\nn: \"d\"\nl: [\n\t{\n\t\tb: 1.0\n\t},\n]\nt: string\n");
  EXPECT_FALSE(Compile("a: {", "m.cue").Format());
}

}  // namespace
}  // namespace korvatine::cue
