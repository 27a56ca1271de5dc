/*
 * Runs small HCL texts through the parser and evaluator and compares the outcome with expected
 * text. The expression tables share one helper that turns a value or a failure into a string, so a
 * row states its result, its type and any error position in one comparison. Later tests parse
 * whole files and keep the parsed file alive while they use pointers into its body. They check
 * that trees hang on attributes, that long inputs evaluate, and how partial and attribute-only
 * reads accept or refuse a body.
 */
#include "lib/hcl/eval.hpp"

#include <gtest/gtest.h>

namespace korvatine::hcl {
namespace {

EvalContext withVariables(std::map<std::string, Value> vars) {
  EvalContext ctx;
  // Filling the optional is what permits variables at all: with it set, an undefined root such as
  // `var.x` reports "Unknown variable", while an unset one reports "Variables not allowed".
  ctx.variables = std::move(vars);
  return ctx;
}

// The value as JSON text, or "error: <message>".
std::string eval(const std::string& src, const EvalContext& ctx = {}) {
  auto tree = ParseExpressionTree(src, "x.hcl");
  // The separate prefix keeps a syntax failure from matching a row that expects "error: ...", so
  // those rows also prove that their text parses and fails only in evaluation.
  if (!tree) return "parse error: " + tree.error().message();
  auto v = Evaluate(**tree, ctx, "x.hcl");
  if (!v) return "error: " + v.error().message();
  // JSON text keeps types apart: the number prints as 1 and the string as "1" with its quotes,
  // which the conversion rows rely on.
  return v->dump();
}

// The heredoc rows differ in indentation: `<<-` removes the common 4 blanks, so lines indented by
// 4 and 6 come out with 0 and 2, while plain `<<` keeps its blanks. A heredoc also leaves a
// backslash followed by n as two characters, which JSON then shows with a doubled backslash.
TEST(HclEvaluate, LiteralsTemplatesAndCollections) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"1", "1"},
      {"1.5", "1.5"},
      {"1e3", "1000"},
      {"true", "true"},
      {"null", "null"},
      {R"("a\tb\u00e9")", "\"a\\tb\xc3\xa9\""},
      {R"("$${x} %%{y}")", R"("${x} %{y}")"},
      {R"("v${1 + 1}.${true}-${"s"}")", R"("v2.true-s")"},
      {R"("${[1]}")", "[1]"},  // a lone interpolation keeps its type
      {R"("a ${~ "b" ~} c")", R"("abc")"},
      {"[1, \"a\", [true]]", R"([1,"a",[true]])"},
      {"[]", "[]"},
      {"{b = 1, a = \"x\", \"c d\" = 2, (\"e\") = 3}", R"({"a":"x","b":1,"c d":2,"e":3})"},
      {"{1 = \"n\"}", R"({"1":"n"})"},
      {"<<EOT\n  a ${1}\n  b\nEOT\n", R"("  a 1\n  b\n")"},
      {"<<-EOT\n    a\n      b\n    EOT\n", R"("a\n  b\n")"},
      {"<<EOT\n$${x} \\n\nEOT\n", R"("${x} \\n\n")"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.src), c.want) << c.src;
}

// Arithmetic and conditions convert operands but equality does not: "2" + 1 is 3 and "true" serves
// as a condition, yet "1" == 1 is false. Numbers compare by value, so 1 == 1.0 holds.
TEST(HclEvaluate, OperatorsAndConditionals) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 - 2 - 3", "5"},  // left to right
      {"7 / 2", "3.5"},
      {"7 % 3", "1"},
      {"-3 + 1", "-2"},
      {"\"2\" + 1", "3"},
      {"1 < 2 && 2 >= 2", "true"},
      {"!true || false", "false"},
      {"1 == 1.0", "true"},
      {"\"1\" == 1", "false"},
      {"[1, \"a\"] == [1, \"a\"]", "true"},
      {"{a = 1} != {a = 2}", "true"},
      {"null == null", "true"},
      {"true ? \"y\" : \"n\"", "\"y\""},
      {"1 > 2 ? \"y\" : \"n\"", "\"n\""},
      {"false ? \"s\" : 1", "\"1\""},  // a string on either side makes a string
      {"\"true\" ? 1 : 2", "1"},
      {"0.1 + 0.2", "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.src), c.want) << c.src;
}

TEST(HclEvaluate, TraversalsAndForExpressions) {
  // As JSON, `objs` is [{"n":"a"},{"n":"b"}] and `map` is {"k":"v"}. A splat maps over the first
  // to give ["a","b"], but wraps the second, which is no tuple, into a one-element tuple.
  Value local = {{"src", "git::x?ref=v1"}, {"list", {1, 2, 3}}, {"objs", {{{"n", "a"}}, {{"n", "b"}}}},
                 {"map", {{"k", "v"}}}};
  auto ctx = withVariables({{"local", local}});
  struct Case {
    std::string src, want;
  } cases[] = {
      {"local.src", R"("git::x?ref=v1")"},
      {"\"${local.src}//sub\"", R"("git::x?ref=v1//sub")"},
      {"local.list[1]", "2"},
      {"local.list.0", "1"},
      {"local[\"map\"].k", R"("v")"},
      {"local.objs[*].n", R"(["a","b"])"},
      {"local.objs.*.n", R"(["a","b"])"},
      {"local.map[*]", R"([{"k":"v"}])"},
      {"[for x in local.list : x * 2 if x != 2]", "[2,6]"},
      {"{for i, x in local.list : \"k${i}\" => x}", R"({"k0":1,"k1":2,"k2":3})"},
      {"{for x in local.list : (x % 2 == 0 ? \"even\" : \"odd\") => x...}", R"({"even":[2],"odd":[1,3]})"},
      {"{for k, v in local.map : v => k}", R"({"v":"k"})"},
  };
  // In the grouping row 1, 2 and 3 yield the keys odd, even and odd; `...` collects the values per
  // key instead of failing on the repeated one, and sorted keys put "even" first. The filter row
  // drops 2 before doubling, leaving 2 and 6.
  for (const auto& c : cases) EXPECT_EQ(eval(c.src, ctx), c.want) << c.src;
}

// Columns count from 1 and point at the offending part: in `local.b` the missing name starts at
// column 7, and in `1 / 0` the divisor is at 5. The `true ? 1 : local.zz` row fails at 18, which
// shows that the result not chosen is evaluated too.
TEST(HclEvaluate, FailuresAreDiagnosticsWithTheirPlace) {
  auto ctx = withVariables({{"local", {{"a", "x"}, {"n", nullptr}, {"list", {1}}}}});
  const EvalContext none;
  struct Row {
    std::string src;
    // Not owned and never null: the loop dereferences it, and both contexts outlive the table.
    const EvalContext* ctx;
    std::string want;
  } rows[] = {
      {"local.a", &none, "error: x.hcl:1,1: Variables not allowed; Variables may not be used here."},
      {"upper(\"a\")", &ctx, "error: x.hcl:1,1: Function calls not allowed; Functions may not be called here."},
      {"provider::p::f()", &ctx, "error: x.hcl:1,1: Function calls not allowed; Functions may not be called here."},
      {"\"v${trimprefix(local.a, \"v\")}\"", &ctx,
       "error: x.hcl:1,5: Function calls not allowed; Functions may not be called here."},
      {"var.x", &ctx, "error: x.hcl:1,1: Unknown variable; There is no variable named \"var\"."},
      {"local.b", &ctx, "error: x.hcl:1,7: Unsupported attribute; This object does not have an attribute named \"b\"."},
      {"local.a.b", &ctx,
       "error: x.hcl:1,9: Unsupported attribute; Can't access attributes on a primitive-typed value (string)."},
      {"local.n.b", &ctx,
       "error: x.hcl:1,9: Attempt to get attribute from null value; This value is null, so it does not have any attributes."},
      {"local.list[3]", &ctx,
       "error: x.hcl:1,11: Invalid index; The given key does not identify an element in this collection value."},
      {"\"${local.n}\"", &ctx, "null"},  // a lone interpolation is its value, null too
      {"\"a${local.n}\"", &ctx,
       "error: x.hcl:1,5: Invalid template interpolation value; The expression result is null. Cannot include a null "
       "value in a string template."},
      {"\"a${local.list}\"", &ctx,
       "error: x.hcl:1,5: Invalid template interpolation value; Cannot include the given value in a string template: "
       "string required."},
      {"1 / 0", &ctx, "error: x.hcl:1,5: Operation failed; Error during operation: can't divide by zero."},
      {"\"a\" + 1", &ctx, "error: x.hcl:1,1: Invalid operand; Unsuitable value for left operand: a number is required."},
      {"1 ? 2 : 3", &ctx, "error: x.hcl:1,1: Invalid operand; Unsuitable value for the condition: a bool is required."},
      {"true ? 1 : local.zz", &ctx,
       "error: x.hcl:1,18: Unsupported attribute; This object does not have an attribute named \"zz\"."},
      {"\"%{if true}a%{endif}\"", &ctx,
       "error: x.hcl:1,1: Unsupported template directive; Template directives (%{if} and %{for}) are not evaluated "
       "here."},
      {"{for x in [1, 1] : \"k\" => x}", &ctx,
       "error: x.hcl:1,20: Duplicate object key; Two different items produced the key \"k\" in this 'for' expression."},
      {"1e308 * 10", &ctx, "error: x.hcl:1,1: Operation failed; Error during operation: the result is out of range."},
  };
  for (const auto& r : rows) EXPECT_EQ(eval(r.src, *r.ctx), r.want) << r.src;
}

TEST(HclEvaluate, ExpressionTreesOfAFile) {
  const std::string src =
      "locals {\n  a = \"x\"\n  b = \"${local.a}y\"\n}\n"
      "terraform {\n  source = local.a\n}\n";
  auto f = ParseWithExpressions(src, "t.hcl");
  ASSERT_TRUE(f) << f.error().message();
  // The pointer leads into `f`, so `f` must stay alive and unchanged while `a` and `b` are in use.
  const Attribute* a = FindAttribute(f->body.blocks[0].body, "a");
  ASSERT_TRUE(a && a->expr);
  EXPECT_EQ(Evaluate(*a->expr)->dump(), "\"x\"");
  EXPECT_EQ(a->line, 2);
  EXPECT_EQ(a->column, 3);
  const Attribute* b = FindAttribute(f->body.blocks[0].body, "b");
  // The tree stores only line and column, so the file name has to be passed again for the message
  // to carry it. Column 10 is where `local` begins, after the quote and `${`.
  EXPECT_EQ(Evaluate(*b->expr, {}, "t.hcl").error().message(),
            "t.hcl:3,10: Variables not allowed; Variables may not be used here.");
  // The plain parser builds no trees and keeps the same ranges.
  auto plain = Parse(src, "t.hcl");
  ASSERT_TRUE(plain);
  const Attribute* pa = FindAttribute(plain->body.blocks[0].body, "a");
  EXPECT_EQ(pa->expr, nullptr);
  EXPECT_EQ(plain->ExpressionText(*pa), f->ExpressionText(*a));
}

TEST(HclEvaluate, LongChainsStayShallow) {
  // Ten thousand terms of one level and a long traversal evaluate without deep recursion.
  std::string sum = "0";
  for (int i = 0; i < 10000; ++i) sum += " + 1";
  EXPECT_EQ(eval(sum), "10000");
  std::string trav = "local";
  Value v = 7;
  for (int i = 0; i < 500; ++i) {
    trav += ".a";
    // Each pass wraps the previous value in one more object while the text gains one ".a", so the
    // 500 steps unwrap exactly back to 7.
    v = Value{{"a", v}};
  }
  EXPECT_EQ(eval(trav, withVariables({{"local", v}})), "7");
}

TEST(HclPartialContent, TakesListedBlocksAndChecksTheirLabels) {
  auto f = ParseWithExpressions("locals {\n a = 1\n}\nterraform {\n}\nlocals {\n b = 2\n}\n", "t.hcl");
  ASSERT_TRUE(f);
  // An empty label list demands blocks without labels; it does not mean that labels go unchecked.
  BodySchema schema{{{"locals", {}}}};
  auto blocks = PartialContent(f->body, schema, "t.hcl");
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  // Index 1 is the second `locals` block: the `terraform` block between them is skipped without an
  // error and takes no place in the result.
  EXPECT_EQ((*blocks)[1]->body.attributes[0].name, "b");

  auto labelled = ParseWithExpressions("locals \"x\" {\n}\n");
  EXPECT_EQ(PartialContent(labelled->body, schema, "t.hcl").error().message(),
            "t.hcl:1,1: Extraneous label for locals; No labels are expected for locals blocks.");
  auto attr = ParseWithExpressions("locals = 1\n");
  EXPECT_EQ(PartialContent(attr->body, schema, "t.hcl").error().message(),
            "t.hcl:1,1: Unsupported argument; An argument named \"locals\" is not expected here. Did you mean to "
            "define a block of type \"locals\"?");
  BodySchema named{{{"provider", {"name"}}}};
  auto bare = ParseWithExpressions("provider {\n}\n");
  EXPECT_EQ(PartialContent(bare->body, named, "t.hcl").error().message(),
            "t.hcl:1,1: Missing name for provider; All provider blocks must have 1 labels.");
}

TEST(HclJustAttributes, RefusesBlocks) {
  auto f = ParseWithExpressions("locals {\n  a = 1\n  inner {\n  }\n}\n");
  ASSERT_TRUE(f);
  // One block fails the whole call, even though a valid attribute comes before it; the position is
  // that of the block's type name.
  EXPECT_EQ(JustAttributes(f->body.blocks[0].body, "t.hcl").error().message(),
            "t.hcl:3,3: Unexpected \"inner\" block; Blocks are not allowed here.");
  auto ok = ParseWithExpressions("locals {\n  a = 1\n  b = 2\n}\n");
  auto attrs = JustAttributes(ok->body.blocks[0].body);
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->size(), 2u);
}

}  // namespace
}  // namespace korvatine::hcl
