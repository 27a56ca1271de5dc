/*
 * Exercises the template engine from text to output, mostly through tables of template text and
 * the exact output or error message expected. The helpers render and run parse and execute in one
 * go, against the data built by sample or against none. Other tests keep the Template handle to
 * check what lives in the set: redefinition, cloning, options, delimiters and functions added
 * late. A further group walks the parsed tree or prints it back as text. Since messages are
 * compared in full, changing a wording or a column in the engine breaks rows here.
 */
#include "lib/template/template.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvatine::tmpl {
namespace {

// Parse and execution errors come back through the same Result, so a caller can tell them apart
// only by the message.
Result<std::string> render(std::string_view text, const Val& data, const FuncMap& funcs = {},
                           std::string name = "t") {
  auto t = parseTemplate(std::move(name), text, funcs);
  if (!t) return fail(t.error());
  return t->execute(data);
}

// Folds a failure into the returned string behind "ERR: ", which lets one table hold rows that
// expect output next to rows that expect an error.
std::string run(std::string_view text, const Value& data = Value(), const FuncMap& funcs = {}) {
  auto out = render(text, Val::data(data), funcs);
  if (!out) return "ERR: " + out.error().message();
  return *out;
}

// The tests depend on these exact contents. "none" is present but null, while "nope" is
// deliberately absent; "zero", "empty" and "off" are the false values; the keys of "map" are out
// of order so that sorted iteration shows; "text" holds the characters that HTML escaping touches.
// Adding a key also changes the rows that print the whole dot.
Value sample() {
  return Value::parse(R"({
    "name": "app", "count": 3, "zero": 0, "pi": 3.5, "on": true, "off": false, "none": null,
    "list": ["a", "b", "c"], "empty": [], "nums": [1, 2, 3],
    "map": {"z": 1, "a": 2, "m": 3}, "nested": {"inner": {"key": "deep"}},
    "text": "<b>&'\"+"
  })");
}

struct Case {
  std::string text;
  std::string want;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
// tells which row failed.
void check(const std::vector<Case>& cases, const Value& data) {
  for (const auto& c : cases) EXPECT_EQ(run(c.text, data), c.want) << c.text;
}

// A null field and a missing key both print as "<no value>" when they are the action's result, but
// as "<nil>" once passed to print or printf. print puts a space only between operands that are
// both non-strings, so 1 2 "a" "b" 3 gives "1 2ab3". The format %05.1f rounds 3.14159 to 3.1 and
// pads it with zeros to five characters, "003.1".
TEST(TemplateExec, FieldsValuesAndPrinting) {
  check({
            {"{{.name}}", "app"},
            {"{{.count}} {{.pi}} {{.on}}", "3 3.5 true"},
            {"{{.nope}}", "<no value>"},
            {"{{.none}}", "<no value>"},
            {"{{.nested.inner.key}}", "deep"},
            {"{{.nested.missing.key}}", "<no value>"},
            {"{{.list}}", "[a b c]"},
            {"{{.map}}", "map[a:2 m:3 z:1]"},
            {"{{.}}", "map[count:3 empty:[] list:[a b c] map:map[a:2 m:3 z:1] name:app nested:map[inner:map[key:deep]] none:<nil> nums:[1 2 3] off:false on:true pi:3.5 text:<b>&'\"+ zero:0]"},
            {"{{1}} {{1.5}} {{1e6}} {{0x10}} {{'a'}} {{-3}} {{1_000}}", "1 1.5 1e+06 16 97 -3 1000"},
            {"{{\"q\"}} {{`raw`}} {{true}}", "q raw true"},
            {"{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
            {"{{println 1 \"a\"}}", "1 a\n"},
            {"{{printf \"%05.1f|%q|%v|%d\" 3.14159 \"x\" .list .count}}", "003.1|\"x\"|[a b c]|3"},
            {"{{printf \"%v\" .nope}} {{print .nope}}", "<nil> <nil>"},
            {"{{printf \"%T %T %T\" 1 1.5 \"s\"}}", "int float64 string"},
            {"{{1i}} {{1+2i}}", "(0+1i) (1+2i)"},
        },
        sample());
}

// Maps are ranged in key order: with a:2, m:3, z:1 the values come out as "231". Assigning with =
// inside a range changes the outer variable, so $x ends as 2. A trim marker needs a space beside
// its dash, which is why {{- 1}} trims and prints 1 while {{-3}} is the number -3.
TEST(TemplateExec, ControlStructures) {
  check({
            {"{{if .on}}yes{{else}}no{{end}}", "yes"},
            {"{{if .off}}yes{{else}}no{{end}}", "no"},
            {"{{if .nope}}yes{{else if .count}}count{{else}}no{{end}}", "count"},
            {"{{if .empty}}x{{else}}empty{{end}} {{if .zero}}x{{else}}zero{{end}} {{if .none}}x{{else}}nil{{end}}",
             "empty zero nil"},
            {"{{with .name}}[{{.}}]{{end}}", "[app]"},
            {"{{with .nope}}x{{else}}none{{end}}", "none"},
            {"{{with .nope}}x{{else with .name}}{{.}}{{end}}", "app"},
            {"{{range .list}}<{{.}}>{{end}}", "<a><b><c>"},
            {"{{range $i, $v := .list}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
            {"{{range $k, $v := .map}}{{$k}}:{{$v}},{{end}}", "a:2,m:3,z:1,"},
            {"{{range $v := .map}}{{$v}}{{end}}", "231"},
            {"{{range .empty}}x{{else}}nothing{{end}}", "nothing"},
            {"{{range .nope}}x{{else}}nothing{{end}}", "nothing"},
            {"{{range .list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
            {"{{range .list}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
            {"{{range 3}}{{.}}{{end}}", "012"},
            {"{{range $i := 2}}{{$i}}{{end}}", "01"},
            {"{{$x := 1}}{{range .list}}{{$x = 2}}{{end}}{{$x}}", "2"},
            {"{{$x := .name}}{{$x}} {{$}}", "app map[count:3 empty:[] list:[a b c] map:map[a:2 m:3 z:1] name:app nested:map[inner:map[key:deep]] none:<nil> nums:[1 2 3] off:false on:true pi:3.5 text:<b>&'\"+ zero:0]"},
            {"{{with $x := .nested}}{{$x.inner.key}}{{end}}", "deep"},
            {"{{range .list}}{{$.name}}{{end}}", "appappapp"},
            {"{{/* a comment */}}x{{- /* trimmed */ -}} y", "xy"},
            {"a  {{- \" x \" -}}  b", "a x b"},
            {"a {{- 1}} {{2 -}} b", "a1 2b"},
            {"{{-3}}", "-3"},
        },
        sample());
}

// and gives its first false argument or else the last, or its first true one or else the last;
// {{or 0 ""}} therefore prints an empty string and leaves two spaces in the expected text. eq
// compares its first argument with the others and one match is enough, so eq 1 2 3 1 holds. A
// piped value becomes the last argument: "x" piped into printf "%s%s" "y" prints "yx". Indexing a
// string yields a byte, 97 for the "a" of "app".
TEST(TemplateExec, BuiltinFunctions) {
  check({
            {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 \"\"}} {{not 0}} {{not .list}}", "0 2 3  true false"},
            {"{{and .nope.x 1}}", "<no value>"},
            {"{{len .list}} {{len .map}} {{len .name}}", "3 3 3"},
            {"{{index .list 1}} {{index .map \"m\"}} {{index .nested \"inner\" \"key\"}} {{index .name 0}}", "b 3 deep 97"},
            {"{{index .map \"nope\"}}", "<no value>"},
            {"{{slice .list 1}} {{slice .list 1 2}} {{slice .name 1 2}} {{slice .list}}", "[b c] [b] p [a b c]"},
            {"{{html .text}} {{js .text}} {{urlquery \"a b&c\"}}", "&lt;b&gt;&amp;&#39;&#34;+ \\u003Cb\\u003E\\u0026\\'\\\"+ a+b%26c"},
            {"{{html .nope}}", "&lt;no value&gt;"},
            {"{{eq 1 1}} {{eq 1 2 3 1}} {{eq \"a\" \"a\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 1 2}} {{ge 2 2}}",
             "true true true true true true false true"},
            {"{{eq .count 3}} {{lt .pi 4.0}} {{eq .nope .none}} {{eq .nope \"x\"}}", "true true true false"},
            {"{{.name | printf \"%s!\"}} {{\"x\" | printf \"%s%s\" \"y\"}}", "app! yx"},
            {"{{(index .list 0) | len}}", "1"},
            {"{{(len .list)}}", "3"},
        },
        sample());
}

// The numbers after the name are the line, from 1, and the column, from 0: in {{len 3}} the
// command starts at 1:2. A field chain is located at its second dot, so .name.x.y on the second
// line, after two spaces and the braces, gives 2:9. The type named also depends on the route:
// .name.x reports interface {}, while the same string held in $x reports string.
TEST(TemplateExec, ExecutionErrorsMatchGo) {
  check({
            {"{{.name.x}}", "ERR: template: t:1:7: executing \"t\" at <.name.x>: can't evaluate field x in type interface {}"},
            {"{{$x := .name}}{{$x.y}}", "ERR: template: t:1:19: executing \"t\" at <$x.y>: can't evaluate field y in type string"},
            {"{{.none.x}}", "ERR: template: t:1:7: executing \"t\" at <.none.x>: nil pointer evaluating interface {}.x"},
            {"{{index .list 5}}", "ERR: template: t:1:2: executing \"t\" at <index .list 5>: error calling index: index out of range: 5"},
            {"{{len 3}}", "ERR: template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
            {"{{eq 1 \"a\"}}", "ERR: template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison"},
            {"{{lt true false}}", "ERR: template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
            {"{{range .name}}{{end}}", "ERR: template: t:1:8: executing \"t\" at <.name>: range can't iterate over app"},
            {"{{template \"nope\"}}", "ERR: template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
            {"{{nil}}", "ERR: template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
            {"{{1 2}}", "ERR: template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
            {"{{printf 3}}", "ERR: template: t:1:9: executing \"t\" at <3>: expected string; found 3"},
            {"{{printf .count}}", "ERR: template: t:1:9: executing \"t\" at <.count>: wrong type for value; expected string; got int"},
            {"{{index}}", "ERR: template: t:1:2: executing \"t\" at <index>: wrong number of args for index: want at least 1 got 0"},
            {"{{not 1 2}}", "ERR: template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got 2"},
            {"line1\n  {{.name.x.y}}", "ERR: template: t:2:9: executing \"t\" at <.name.x.y>: can't evaluate field x in type interface {}"},
        },
        sample());
}

TEST(TemplateParse, ErrorsMatchGo) {
  struct P {
    std::string text, want;
  };
  std::vector<P> cases = {
      {"{{.x", "template: t:1: unclosed action"},
      {"{{nope 1}}", "template: t:1: function \"nope\" not defined"},
      {"a\n{{nope}}", "template: t:2: function \"nope\" not defined"},
      {"{{if .x}}", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{range .x}}{{end}}{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
      {"{{\"a\" | 1}}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{/* x", "template: t:1: unclosed comment"},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{1)}}", "template: t:1: unexpected right paren"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{3k}}", "template: t:1: bad number syntax: \"3k\""},
      {"{{.x.1}}", "template: t:1: unexpected \".1\" in operand"},
      {"{{99999999999999999999}}", "template: t:1: integer overflow: 99999999999999999999"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", "template: t:1: template: multiple definition of template \"a\""},
      {"{{with $x, $y := .}}{{end}}", "template: t:1: too many declarations in with"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: t:1: too many declarations in range"},
      {"{{range $a, 1}}{{end}}", "template: t:1: range can only initialize variables"},
      {"{{if .x}}\n\n{{.y", "template: t:3: unclosed action"},
      {"x{{\n.y\n", "template: t:3: unclosed action started at t:1"},
      {"{{template .x}}", "template: t:1: unexpected \".x\" in template clause"},
      {"{{true.x}}", "template: t:1: unexpected . after term \"true\""},
      {"{{'ab'}}", "template: t:1: malformed character constant: 'ab'"},
      {"{{@}}", "template: t:1: unexpected \"@\" in command"},
      {"{{a-b}}", "template: t:1: bad character U+002D '-'"},
  };
  for (const auto& c : cases) {
    auto t = parseTemplate("t", c.text, {});
    // Must be an ASSERT, since the next line reads the error, which exists only when parsing
    // failed.
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message(), c.want) << c.text;
  }
}

// Runs from plain define and template calls to overriding a block in a clone, then to the scope of
// $ and the naming of errors raised in an invoked template.
TEST(TemplateSet, DefineTemplateAndBlock) {
  auto out = render(R"({{define "item"}}<{{.}}>{{end}}{{define "list"}}{{range .}}{{template "item" .}}{{end}}{{end}}[{{template "list" .list}}])",
                    Val::data(sample()));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "[<a><b><c>]");

  // A block is a define plus a call; a later definition overrides its body.
  auto t = parseTemplate("page", "head {{block \"body\" .}}default {{.name}}{{end}} tail", {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->execute(Val::data(sample())), "head default app tail");
  auto over = t->clone();
  // The override is parsed through a second handle, "x", yet takes effect in over because both
  // belong to one set. Parsing it through over itself would replace the page's own body as well.
  ASSERT_TRUE(over.New("x").parse("{{define \"body\"}}custom{{end}}").has_value());
  EXPECT_EQ(*over.execute(Val::data(sample())), "head custom tail");
  // The original must still print its default body; this fails if clone shares entries with its
  // source instead of copying them.
  EXPECT_EQ(*t->execute(Val::data(sample())), "head default app tail");
  EXPECT_EQ(t->definedTemplates(), "; defined templates are: \"body\", \"page\"");
  EXPECT_EQ(*t->executeTemplate("body", Val::data(sample())), "default app");
  // The name is looked up before anything runs, so the message has no position and names the
  // template it was asked through.
  EXPECT_EQ(t->executeTemplate("nope", Val()).error().message(),
            "template: no template \"nope\" associated with template \"page\"");

  // Templates see only their own $.
  auto scoped = render("{{define \"t2\"}}{{$}}{{end}}{{$x := 1}}{{template \"t2\" \"arg\"}}", Val());
  EXPECT_EQ(*scoped, "arg");

  // Errors inside an invoked template name it.
  auto bad = render("{{define \"inner\"}}\n{{.x.y}}{{end}}{{template \"inner\" .name}}", Val::data(sample()));
  EXPECT_EQ(bad.error().message(),
            "template: t:2:4: executing \"inner\" at <.x.y>: can't evaluate field x in type string");
}

// Covers two separate limits. The template that calls itself parses well and fails while running;
// the nested parentheses are refused by the parser, before there is anything to run.
TEST(TemplateSet, RecursionIsBounded) {
  auto out = render("{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", Val());
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().message().find("exceeded maximum template depth"), std::string::npos);
  std::string deep(5000, '(');
  deep = "{{" + deep + "1" + std::string(5000, ')') + "}}";
  auto p = parseTemplate("t", deep, {});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "template: t:1: max expression depth exceeded");
}

// Work without deep nesting is bounded too: steps (a template calling itself
// twice per level, a range over a hundred million numbers) and output.
TEST(TemplateSet, WorkIsBounded) {
  // In the first row each call makes two more with a string one byte shorter, so the depth grows
  // by one per byte while the number of calls doubles; it is the step limit that must stop it. In
  // the last row a million rounds of 100 bytes would write 100,000,000 bytes, past the 67,108,864
  // of 64 MiB, which is reached after about 671,000 rounds.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{{define \"r\"}}{{if .}}{{template \"r\" (slice . 1)}}{{template \"r\" (slice . 1)}}{{end}}{{end}}"
       "{{template \"r\" \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}}",
       "exceeded the limit of 10000000 evaluation steps"},
      {"{{range 100000000}}{{end}}", "exceeded the limit of 10000000 evaluation steps"},
      {"{{range 1000000}}" + std::string(100, 'x') + "{{end}}", "exceeded the limit of 64 MiB of output"},
  };
  for (const auto& c : cases) {
    auto out = render(c.text, Val());
    ASSERT_FALSE(out.has_value()) << c.text.substr(0, 40);
    // Only the start and the end of the message are pinned, since the column and the quoted node
    // between them differ from row to row.
    EXPECT_TRUE(out.error().message().starts_with("template: t:1:")) << out.error().message();
    EXPECT_TRUE(out.error().message().ends_with(c.want)) << out.error().message();
  }
  // An ordinary template still renders after the limits were hit, so the counts must not carry
  // over from one run to the next.
  EXPECT_EQ(render("{{range 3}}{{.}}{{end}}", Val()).value_or("?"), "012");
}

// The option is changed on a template that is already parsed and applies at the next execute
// without another parse. Under "error" the run stops at .a, so .b.c is not reached.
TEST(TemplateOptions, MissingKey) {
  auto t = parseTemplate("t", "{{.a}}|{{.b.c}}", {});
  ASSERT_TRUE(t.has_value());
  Val data = Val::data(Value{{"b", Value::object()}});
  // Key "b" holds an empty object, so .b.c misses one level down, whereas .a misses at the top.
  EXPECT_EQ(*t->execute(data), "<no value>|<no value>");
  ASSERT_TRUE(t->option("missingkey=zero").has_value());
  EXPECT_EQ(*t->execute(data), "<no value>|<no value>");
  ASSERT_TRUE(t->option("missingkey=error").has_value());
  EXPECT_EQ(t->execute(data).error().message(), "template: t:1:2: executing \"t\" at <.a>: map has no entry for key \"a\"");
  EXPECT_EQ(t->option("missingkey=bogus").error().message(), "unrecognized option: missingkey=bogus");

  // The zero value depends on the map's element type: for a map of strings it is "" and prints as
  // nothing, while the untyped data above keeps printing "<no value>" under the same option.
  auto s = parseTemplate("t", "{{.a}}", {});
  ASSERT_TRUE(s->option("missingkey=zero").has_value());
  Val strings = Val::map({}, Type::Kind::String);
  EXPECT_EQ(*s->execute(strings), "");
}

// This mode escapes action output without a call to html, and also turns + into a reference, which
// the html builtin leaves alone. The newlines and the bar come from the template text and pass
// through unchanged. The missing .nope prints as nothing, leaving "|3".
TEST(TemplateOptions, HtmlEscapingMode) {
  Template t("changelog");
  t.escapeHTML();
  ASSERT_TRUE(t.parse("Name: {{.name}}\n{{.text}}\n{{.nope}}|{{.count}}").has_value());
  EXPECT_EQ(*t.execute(Val::data(sample())), "Name: app\n&lt;b&gt;&amp;&#39;&#34;&#43;\n|3");
}

// With other delimiters set, {{.name}} is ordinary text and is copied out. The comment's two trim
// markers remove the spaces on both sides, so the exclamation mark joins the closing braces.
TEST(TemplateOptions, DelimsAndComments) {
  Template t("t");
  t.delims("[[", "]]");
  ASSERT_TRUE(t.parse("[[ .name ]] {{.name}} [[- /* c */ -]] !").has_value());
  EXPECT_EQ(*t.execute(Val::data(sample())), "app {{.name}}!");

  Template c("t");
  // Comments are normally dropped while parsing; this mode keeps them as nodes, and it must be set
  // before parse to have an effect.
  c.mode(parse::ParseComments);
  ASSERT_TRUE(c.parse("{{/* keep */}}").has_value());
  // Stops the test on any other count, because the next line indexes the first node.
  ASSERT_EQ(c.tree()->root->nodes.size(), 1u);
  EXPECT_EQ(c.tree()->root->nodes[0]->string(), "{{/* keep */}}");
}

// fn wraps a typed lambda, and the engine checks the arguments against the parameter types before
// calling it.
TEST(TemplateFuncs, CustomFunctionsAndTypeChecks) {
  FuncMap f;
  f["twice"] = fn([](std::string s) { return s + s; });
  f["add"] = fn([](int a, int b) { return a + b; });
  // Returning a Result lets a function fail: its message is expected after "error calling fails:".
  f["fails"] = fn([](std::string s) -> Result<std::string> { return fail("bad " + s); });
  f["data"] = fn([](const Value& v) { return v.dump(); });
  // Rest collects the remaining arguments and may be empty, so {{join ","}} is valid and gives "".
  f["join"] = fn([](std::string sep, Rest<std::string> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
  });
  // Same "ERR: " convention as run, but bound to the functions above and the sample data.
  auto r = [&](std::string_view text) {
    auto out = render(text, Val::data(sample()), f);
    return out ? *out : "ERR: " + out.error().message();
  };
  EXPECT_EQ(r("{{twice .name}} {{.name | twice}} {{add 1 2}} {{join \"-\" \"a\" \"b\"}} {{join \",\"}}"),
            "appapp appapp 3 a-b ");
  EXPECT_EQ(r("{{data .nested}}"), "{\"inner\":{\"key\":\"deep\"}}");
  EXPECT_EQ(r("{{fails \"x\"}}"), "ERR: template: t:1:2: executing \"t\" at <fails \"x\">: error calling fails: bad x");
  // Three ways to miss a string parameter, each with its own wording: an int names its type, a
  // missing key is an "invalid value", and a present null is reported as interface {}.
  EXPECT_EQ(r("{{twice .count}}"), "ERR: template: t:1:8: executing \"t\" at <.count>: wrong type for value; expected string; got int");
  EXPECT_EQ(r("{{twice .nope}}"), "ERR: template: t:1:8: executing \"t\" at <.nope>: invalid value; expected string");
  EXPECT_EQ(r("{{twice .none}}"), "ERR: template: t:1:8: executing \"t\" at <.none>: wrong type for value; expected string; got interface {}");
  // A literal is checked against the parameter type as written, so the message quotes "x" itself
  // instead of naming a type.
  EXPECT_EQ(r("{{add 1 \"x\"}}"), "ERR: template: t:1:8: executing \"t\" at <\"x\">: expected integer; found \"x\"");
  EXPECT_EQ(r("{{twice}}"), "ERR: template: t:1:2: executing \"t\" at <twice>: wrong number of args for twice: want 1 got 0");
  EXPECT_EQ(r("{{.name.x 1}}"), "ERR: template: t:1:7: executing \"t\" at <.name.x>: can't evaluate field x in type interface {}");
  EXPECT_EQ(r("{{.map.a 1}}"), "ERR: template: t:1:6: executing \"t\" at <.map.a>: a is not a method but has arguments");

  // Functions as data are called with `call`.
  Val data = Val::map({{"f", Val::func(std::make_shared<Function>(f["add"]))}});
  EXPECT_EQ(*render("{{call .f 2 3}}", data), "5");
  EXPECT_EQ(render("{{call .f 2}}", data).error().message(),
            "template: t:1:2: executing \"t\" at <call .f 2>: error calling call: wrong number of args for .f: got 1 want 2");
  EXPECT_EQ(render("{{call .f 2 \"x\"}}", data).error().message(),
            "template: t:1:2: executing \"t\" at <call .f 2 \"x\">: error calling call: arg 1: value has type string; should be int");
  EXPECT_EQ(render("{{.f}}", data).error().message(),
            "template: t:1:2: executing \"t\" at <{{.f}}>: can't print {{.f}} of type func(int, int) int");
}

TEST(TemplateFuncs, ErrorsKeepTheirCause) {
  // Static storage lets the lambda below use the sentinel without capturing it.
  static const Error sentinel("sentinel");
  FuncMap f;
  f["boom"] = fn([]() -> Result<std::string> { return fail(sentinel); });
  auto out = render("{{boom}}", Val(), f);
  ASSERT_FALSE(out.has_value());
  // The engine adds position and context to the message, yet callers must still be able to
  // recognise the original error with is.
  EXPECT_TRUE(out.error().is(sentinel));
}

}  // namespace
}  // namespace korvatine::tmpl

namespace korvatine::tmpl {
namespace {

// The inspection a dependency finder does: top-level actions only, commands
// whose first argument is a known function and whose second is a string.
std::vector<std::string> topLevelCalls(const parse::Tree& tree, const std::set<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& node : tree.root->nodes) {
    // Looks at direct children of the root only; an action inside an if or range belongs to that
    // node's own list and is passed over. The type check also makes the cast below valid.
    if (node->type() != parse::NodeType::Action) continue;
    auto action = static_cast<const parse::ActionNode*>(node.get());
    for (const auto& cmd : action->pipe->cmds) {
      // Both arguments are read next, so shorter commands have to be skipped first.
      if (cmd->args.size() < 2) continue;
      if (cmd->args[0]->type() != parse::NodeType::Identifier || cmd->args[1]->type() != parse::NodeType::String) {
        continue;
      }
      auto fn = static_cast<const parse::IdentifierNode*>(cmd->args[0].get())->ident;
      if (!names.count(fn)) continue;
      // Gives entries such as "source#app", using the string's value without its quotes.
      found.push_back(fn + "#" + static_cast<const parse::StringNode*>(cmd->args[1].get())->text);
    }
  }
  return found;
}

// The call to source inside the if must not be found, while condition is found although its result
// is piped on, because the commands of a pipeline are examined one by one. target has a third
// argument, which the finder ignores.
TEST(TemplateInspection, TopLevelActionsCommandsAndArguments) {
  FuncMap deps;
  auto identity = fn([](std::string s) { return s; });
  // One single-argument function stands behind all four names. That target is given two arguments
  // does no harm, since the template is parsed and never executed.
  for (const char* n : {"pipeline", "source", "condition", "target"}) deps[n] = identity;
  auto t = parseTemplate("dummy",
                         "kind: yaml\nspec:\n  value: '{{ source \"app\" }}'\n"
                         "  other: {{ if true }}{{ source \"nested\" }}{{ end }}\n"
                         "  chained: {{ condition `check` | printf \"%s\" }} {{ target \"t\" \"extra\" }}\n",
                         deps);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(topLevelCalls(*t->tree(), {"pipeline", "source", "condition", "target"}),
            (std::vector<std::string>{"source#app", "condition#check", "target#t"}));

  // toYaml is not among the given functions, so parsing already fails; a finder has to register
  // the names a text may use.
  auto bad = parseTemplate("dummy", "a: b\nc: {{ toYaml . }}", deps);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "template: dummy:2: function \"toYaml\" not defined");
}

// The text is already in the form the nodes print, with single spaces around := and the pipe, so
// input and output must be identical. The extra parentheses in (.).x have to survive too.
TEST(TemplateInspection, NodesPrintBackAsTemplateText) {
  auto t = parseTemplate("t", "{{if $x := .a}}{{.b | printf \"%d\" (len .c)}}{{else}}{{template \"n\" .}}{{end}}"
                              "{{range $i, $v := .l}}{{break}}{{end}}{{with .w}}{{(.).x}}{{end}}",
                         {});
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->tree()->root->string(),
            "{{if $x := .a}}{{.b | printf \"%d\" (len .c)}}{{else}}{{template \"n\" .}}{{end}}"
            "{{range $i, $v := .l}}{{break}}{{end}}{{with .w}}{{(.).x}}{{end}}");
}

}  // namespace
}  // namespace korvatine::tmpl

namespace korvatine::tmpl {
namespace {

// Declaring with := inside an if makes a new variable that ends with the block, giving "21", while
// = writes to the outer one and gives "2". The break sits inside a with and an if but still ends
// the range, leaving "a".
TEST(TemplateExec, VariablesScopesChainsAndShortCircuit) {
  check({
            {"{{ $x := 1 }}{{ if true }}{{ $x := 2 }}{{ $x }}{{ end }}{{ $x }}", "21"},
            {"{{ $x := 1 }}{{ if true }}{{ $x = 2 }}{{ end }}{{ $x }}", "2"},
            {"{{ if $v := .name }}{{ $v }}{{ end }}", "app"},
            {"{{ (index .items 0).k }} {{ (.nested).inner.key }}", "v deep"},
            {"{{ with $v := .name }}{{ $v }}{{ end }}", "app"},
            {"{{ range $i, $e := .items }}{{ $i }}{{ $e.k }}{{ end }}", "0v"},
            {"{{ range .list }}{{ with . }}{{ if eq . \"b\" }}{{ break }}{{ end }}{{ end }}{{ . }}{{ end }}", "a"},
            {"{{ print nil }} {{ printf \"%v-%v\" nil .none }}", "<nil> <nil>-<nil>"},
            {"{{ lt 1 1.5 }}", "ERR: template: t:1:3: executing \"t\" at <lt 1 1.5>: error calling lt: incompatible types for comparison"},
            {"{{ eq .list .list }}", "ERR: template: t:1:3: executing \"t\" at <eq .list .list>: error calling eq: non-comparable type [a b c]: []interface {}"},
        },
        [] {
          Value v = sample();
          v["items"] = Value::array({Value{{"k", "v"}}});
          return v;
        }());

  // boom counts its calls and always fails. and stops at 0 and or stops at 1, so the output is
  // "01" and the count stays zero; evaluating the arguments up front would raise the error.
  int calls = 0;
  FuncMap f;
  f["boom"] = fn([&calls]() -> Result<std::string> {
    ++calls;
    return fail("boom");
  });
  auto out = render("{{ and 0 (boom) }}{{ or 1 (boom) }}", Val(), f);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "01");
  EXPECT_EQ(calls, 0);
}

TEST(TemplateSet, AssociatedTemplatesAndRedefinition) {
  Template root("root");
  ASSERT_TRUE(root.parse("{{define \"a\"}}first{{end}}[{{template \"a\"}}]").has_value());
  // An empty redefinition keeps the body; a real one replaces it.
  ASSERT_TRUE(root.New("other").parse("{{define \"a\"}}  {{end}}").has_value());
  EXPECT_EQ(*root.execute(Val()), "[first]");
  ASSERT_TRUE(root.New("again").parse("{{define \"a\"}}second{{end}}").has_value());
  EXPECT_EQ(*root.execute(Val()), "[second]");
  EXPECT_TRUE(root.lookup("a").has_value());
  EXPECT_FALSE(root.lookup("zzz").has_value());
  // The four are "root", "a", "other" and "again": parsing through a new handle files that
  // handle's own template too, even when its text holds nothing but a define.
  EXPECT_EQ(root.templates().size(), 4u);

  // Never parsed, so the entry has no tree and execute must return an error.
  Template empty("e");
  EXPECT_EQ(empty.execute(Val()).error().message(), "template: e: \"e\" is an incomplete or empty template");

  Template skip("s");
  // Without the check an unknown function passes the parser and is looked up at execution. That
  // fails first, then works once funcs adds it, with no second parse: later 1 gives 2.
  skip.mode(parse::SkipFuncCheck);
  ASSERT_TRUE(skip.parse("{{ later 1 }}").has_value());
  EXPECT_EQ(skip.execute(Val()).error().message(),
            "template: s:1:3: executing \"s\" at <later>: \"later\" is not a defined function");
  skip.funcs({{"later", fn([](int i) { return i * 2; })}});
  EXPECT_EQ(*skip.execute(Val()), "2");

  Template bad("b");
  // funcs returns the template for chaining and so cannot report the bad name itself; the error
  // comes out of parse, although the text "x" calls nothing.
  bad.funcs({{"not-a-name", fn([]() { return 1; })}});
  EXPECT_EQ(bad.parse("x").error().message(), "function name \"not-a-name\" is not a valid identifier");

  auto def = parseTemplate("t", "{{define 3}}{{end}}", {});
  EXPECT_EQ(def.error().message(), "template: t:1: unexpected \"3\" in define clause");
}

TEST(TemplateErrors, PositionsPointAtFileAndLine) {
  auto parseErr = parseTemplate("cfg", "name: x\nimage: {{ nope .image }}\n", {});
  ASSERT_FALSE(parseErr.has_value());
  EXPECT_TRUE(parseErr.error().message().starts_with("template: cfg:2:")) << parseErr.error().message();
  EXPECT_EQ(parseErr.error().message(), "template: cfg:2: function \"nope\" not defined");

  auto t = parseTemplate("cfg", "name: x\n\nimage: {{ .image.tag.x }}\n", {});
  ASSERT_TRUE(t.has_value());
  auto out = t->execute(Val::data(Value{{"image", {{"tag", "1.0"}}}}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(),
            "template: cfg:3:16: executing \"cfg\" at <.image.tag.x>: can't evaluate field x in type interface {}");
}

}  // namespace
}  // namespace korvatine::tmpl

namespace korvatine::tmpl {
namespace {

// Null as the whole data behaves like no data, so both .x and the dot print "<no value>". A null
// inside the data is a value of its own: it prints the same way alone, becomes "<nil>" through
// printf and counts as false in an if.
TEST(TemplateData, NullDataIsNoDataAndNestedNullIsNil) {
  auto t = parseTemplate("t", "{{ .x }}|{{ . }}", {});
  EXPECT_EQ(*t->execute(Value()), "<no value>|<no value>");
  auto n = parseTemplate("t", "{{ .a }}|{{ printf \"%v\" .a }}|{{ if .a }}y{{ else }}n{{ end }}|{{ index .l 0 }}", {});
  EXPECT_EQ(*n->execute(Value::parse(R"({"a": null, "l": [null]})")), "<no value>|<nil>|n|<no value>");
}

}  // namespace
}  // namespace korvatine::tmpl
