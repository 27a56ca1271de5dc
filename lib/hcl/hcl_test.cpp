/*
 * These tests run the public functions of the HCL library on short literal texts and compare the
 * results as whole strings. Most hold a table of inputs and expected outputs and walk it in one
 * loop, streaming the input into the failure message so that a failing row can be told from the
 * others. A result is asserted before it is dereferenced, because reading the value of a failed
 * one would hide the real error. The later tests chain the steps a caller would take: parse, look
 * up a block, collect edits, lay the text out and parse it again.
 */
#include "lib/hcl/hcl.hpp"

#include <gtest/gtest.h>

namespace korvatine::hcl {
namespace {

// The second block has one blank before each equals sign although its names differ in length. It
// is therefore not in canonical layout, and a successful edit must visibly realign it.
const std::string kMain =
    "terraform {\n  required_version = \">= 1.0\"\n}\n"
    "resource \"aws_instance\" \"web\" {\n  ami = \"ami-1\"\n  instance_type = \"t2.micro\"\n}\n";

// Folds the three outcomes of a lookup into one string, so that a table can compare them directly.
// The outer result is tested for failure first; only then is the optional inside it looked at,
// hence the double dereference for the text.
std::string get(const std::string& src, const std::string& address) {
  auto r = GetAttribute(src, address, "main.tf");
  if (!r) return "error: " + r.error().message();
  return r->has_value() ? **r : "<none>";
}

TEST(HclAddress, SplitsAtUnescapedDots) {
  // The C++ literal halves the backslashes: the address holds one backslash before the second dot,
  // which joins "b" and "c" into one element.
  EXPECT_EQ(SplitAddress("a.b\\.c.d"), (std::vector<std::string>{"a", "b.c", "d"}));
  EXPECT_EQ(SplitAddress("x"), (std::vector<std::string>{"x"}));
  // Here the address holds two backslashes. The first makes the second literal, so the dot after
  // them is unescaped and still splits.
  EXPECT_EQ(SplitAddress("a\\\\.b"), (std::vector<std::string>{"a\\", "b"}));
}

TEST(HclGet, FindsAttributesByBlockTypeLabelsAndNesting) {
  // The two resource blocks share type and first label, so only the second label tells them apart.
  // The module label contains a dot, which the address has to escape, and the comment after
  // required_version must not appear in the returned expression.
  const std::string src =
      "top = 1\n"
      "terraform {\n"
      "  required_version = \">= 1.0\" # pinned\n"
      "  backend \"s3\" {\n    bucket = \"b\"\n  }\n"
      "}\n"
      "resource \"aws_instance\" \"web\" {\n  ami = \"ami-1\"\n  count = 3\n  tags = [\"a\", \"b\"]\n}\n"
      "resource \"aws_instance\" \"db\" {\n  ami = \"ami-9\"\n}\n"
      "module \"a.b\" {\n  source = \"x\"\n}\n";
  struct Case {
    std::string address, want;
  } cases[] = {
      {"top", "1"},
      {"terraform.required_version", "\">= 1.0\""},
      {"terraform.backend.s3.bucket", "\"b\""},
      {"resource.aws_instance.web.ami", "\"ami-1\""},
      {"resource.aws_instance.db.ami", "\"ami-9\""},
      {"resource.aws_instance.web.count", "3"},
      {"resource.aws_instance.web.tags", "[\"a\", \"b\"]"},
      {"module.a\\.b.source", "\"x\""},
      {"resource.aws_instance.ami", "<none>"},  // fewer elements than labels
      {"Resource.aws_instance.web.ami", "<none>"},
      {"resource.aws_instance.web.nope", "<none>"},
      {"ami", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(src, c.address), c.want) << c.address;
}

TEST(HclValue, StringValueUnquotesAndUnescapes) {
  // Only an expression that is one quoted string from end to end is unquoted: "a" + "b" also
  // begins and ends with a quote but comes back as written. In the row with a quoted brace inside
  // an interpolation, neither the inner quotes nor that brace may end the outer string.
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"\"ami-1\"", "ami-1"},
      {" 3 ", "3"},
      {"\"a\\\"b\\\\c\\n\"", "a\"b\\c\n"},
      {"\"$${x} %%{y}\"", "${x} %{y}"},
      {"\"pre-${var.x}-\\t\"", "pre-${var.x}-\t"},
      {"\"${\"}\"}\"", "${\"}\"}"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"[\"a\"]", "[\"a\"]"},
      {"\"a\" + \"b\"", "\"a\" + \"b\""},
      {"var.x", "var.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringValue(c.expr), c.want) << c.expr;
}

TEST(HclValue, QuoteRoundTripsThroughStringValue) {
  // The value $${x} already looks escaped. Quote has to escape it once more, or StringValue would
  // turn it into ${x} and the round trip would lose a dollar sign.
  for (std::string v : {"ami-2", "a\"b", "back\\slash", "line\nbreak", "${not}", "%{no}", "$${x}", "bell\x07", ""}) {
    std::string q = Quote(v);
    EXPECT_TRUE(ParseExpression(q)) << q;
    EXPECT_EQ(StringValue(q), v) << q;
  }
  EXPECT_EQ(Quote("a${b}%{c}"), "\"a$${b}%%{c}\"");
  EXPECT_EQ(Quote("\x01"), "\"\\u0001\"");
}

TEST(HclSet, ReplacesTheExpressionAndAlignsTheBlock) {
  // The longest name, instance_type, has 13 characters, so "ami" is padded by 10 blanks before the
  // usual one in front of the equals sign.
  auto r = SetAttribute(kMain, "resource.aws_instance.web.ami", "\"ami-2\"");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "terraform {\n  required_version = \">= 1.0\"\n}\n"
            "resource \"aws_instance\" \"web\" {\n  ami           = \"ami-2\"\n  instance_type = \"t2.micro\"\n}\n");
}

TEST(HclSet, UnchangedTextStaysByteForByte) {
  // Format would change both lines of this text. That they survive shows that setting an
  // expression to what it already is skips the layout as well.
  const std::string messy = "a   =   \"x\"   # keep\nb=2\n";
  auto r = SetAttribute(messy, "a", "\"x\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, messy);
}

TEST(HclSet, KeepsCommentsAndHeredocs) {
  // The blanks inside the heredoc are content, so "keep   this" must come through the layout
  // untouched, while "v" outside it is padded to the six characters of "script".
  const std::string src =
      "# head\n"
      "locals {\n"
      "  v = \"1\" # the version\n"
      "  script = <<-EOT\n    echo ${var.x}\n      keep   this\n    EOT\n"
      "  /* block */ other = 2\n"
      "}\n";
  auto r = SetAttribute(src, "locals.v", "\"2\"");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "# head\n"
            "locals {\n"
            "  v      = \"2\" # the version\n"
            "  script = <<-EOT\n    echo ${var.x}\n      keep   this\n    EOT\n"
            "  /* block */ other = 2\n"
            "}\n");
}

TEST(HclSet, Errors) {
  // The new expression lexes as the string "x", the name y and then a quote that opens a string
  // without an end, so it is refused before the file is changed.
  auto bad = SetAttribute("a = 1\n", "a", "\"x\"y\"");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to build expression at the parse phase: ")) << bad.error().message();
  // The reported column 5 is that of the line end, the first token found where an expression
  // should start.
  auto parse = SetAttribute("a = \n", "a", "1", "main.tf");
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message(),
            "failed to parse input: main.tf:1,5: Invalid expression; Expected the start of an expression, but found an "
            "invalid expression token.");
  // A missing attribute is an error for this function, whereas the Editor's method of the same
  // name adds it.
  EXPECT_FALSE(SetAttribute("a = 1\n", "b", "1"));
}

TEST(HclFormat, CanonicalLayout) {
  // Each row isolates one layout rule. An empty line ends an alignment run, so "c" is not padded
  // to "bbb". A minus sign is joined to its operand when unary and spaced when binary. Braces of a
  // filled object get inner blanks, brackets do not. The line ends of the input are kept, and a
  // missing final one is not added.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a=1\nbbb   =  2\n\nc = 3\n", "a   = 1\nbbb = 2\n\nc = 3\n"},
      {"x {\ny = [1,2 , 3]\nz = { a = 1 }\n}\n", "x {\n  y = [1, 2, 3]\n  z = { a = 1 }\n}\n"},
      {"m = {\na = 1\nbb = foo( 1 , var.x [0] )\n}\n", "m = {\n  a  = 1\n  bb = foo(1, var.x[0])\n}\n"},
      {"v = - 1\nw = a - b\nn = ! true\n", "v = -1\nw = a - b\nn = !true\n"},
      {"s = \"${ var.a }-x\"\n", "s = \"${var.a}-x\"\n"},
      {"e = {}\nl = [ ]\n", "e = {}\nl = []\n"},
      {"a = 1 # one\nbb = 22 # two\n", "a  = 1  # one\nbb = 22 # two\n"},
      {"f = [for x in [ 1 ] : x if x > 0]\n", "f = [for x in [1] : x if x > 0]\n"},
      {"o = {for k, v in m : k => v...}\n", "o = { for k, v in m : k => v... }\n"},
      {"a = b.*.c\nd = e[*].f\n", "a = b.*.c\nd = e[*].f\n"},
      {"a = provider :: aws :: f( 1 )\n", "a = provider::aws::f(1)\n"},
      {"a = 1\r\nbb = 2\r\n", "a  = 1\r\nbb = 2\r\n"},
      {"a = 1", "a = 1"},
      {"a = 1 # c  \r\n", "a = 1 # c\r\n"},
  };
  for (const auto& c : cases) {
    auto r = Format(c.in);
    ASSERT_TRUE(r) << c.in << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(HclParse, Grammar) {
  // Line ends are accepted inside brackets, braces and the parentheses of a call, also after a
  // trailing comma. The same line end after an operator outside them is refused in the list below.
  const char* good[] = {
      "a = 1\n",
      "a = true ? \"x\" : null\n",
      "a = (1 + 2) * 3 % 4 / 5 - -6\n",
      "a = x == y && !z || w != 1 && q >= 2 && r <= 3 && s < 4 && t > 5\n",
      "a = [\n  1,\n  2,\n]\n",
      "a = {\n  b = 1,\n  \"c\" = 2\n  d: 3\n}\n",
      "a = f(1, 2, [3]...)\n",
      "a = f(\n  1,\n)\n",
      "a = provider::aws::arn_parse(x).region\n",
      "a = x.y[0].z[*].w.*.v.0\n",
      "a = [for i, v in xs : v if i > 0]\n",
      "a = {for k, v in m : k => v... if v}\n",
      "a = \"%{ if x }yes%{ else }no%{ endif }\"\n",
      "a = \"%{~ for x in xs ~}${x}%{ endfor }\"\n",
      "a = <<EOF\nhello ${name}\nEOF\n",
      "b {}\n",
      "b \"l\" ident {\n}\n",
      "b { a = 1 }\n",
      "b {\n  c {\n    d = 1\n  }\n}\n",
      "// c\n/* d */\n# e\n",
      "",
  };
  // The second Parse in the message runs only after a failure, since the macro evaluates its
  // streamed operands only then. Reading the error is therefore valid.
  for (const char* s : good) EXPECT_TRUE(Parse(s)) << s << ": " << Parse(s).error().message();
  // Some of these already fail in the lexer, such as the open string, the unknown escape and "@";
  // the others lex and are refused by the grammar. A block on one line may hold one attribute but
  // not two, and a name with "::" must be a call.
  const char* bad[] = {
      "a = \n",
      "a = 1 2\n",
      "a = \"open\n",
      "a = [1 2]\n",
      "a = f(1 2)\n",
      "a = (1\n",
      "a = \"%{ if x }no end\"\n",
      "a = \"%{ endif }\"\n",
      "a = <<EOF\nno end\n",
      "b {\n",
      "b { a = 1 b = 2 }\n",
      "b \"${x}\" {}\n",
      "a = 1 +\n2\n",
      "= 1\n",
      "a = 1 }\n",
      "a = \"\\q\"\n",
      "a = @\n",
      "/* open\n",
      "a = x.\n",
      "a = provider::aws\n",
      "a = {b = 1 c = 2}\n",
  };
  for (const char* s : bad) EXPECT_FALSE(Parse(s)) << s;
}

TEST(HclParse, DeepNestingFailsClearly) {
  // The brackets are balanced, so apart from its depth of 5000 against kMaxDepth the text is well
  // formed. The message is checked to make sure that the depth is what was refused.
  std::string deep = "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  auto r = Parse(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Nesting too deep"), std::string::npos) << r.error().message();
  std::string quotes = "a = ";
  // Each round opens a string and an interpolation, which are two frames on the lexer's stack.
  // With the bottom frame, 63 rounds make 127; the quote of round 64 fills the stack to 128 and
  // its "${" is refused.
  for (int i = 0; i < 3000; ++i) quotes += "\"${";
  EXPECT_FALSE(Parse(quotes));
  std::string blocks;
  for (int i = 0; i < 3000; ++i) blocks += "b {\n";
  EXPECT_FALSE(Parse(blocks));
  // Prefix operators nest without any bracket, so they need the depth limit too.
  std::string unary = "a = " + std::string(5000, '-') + "1\n";
  EXPECT_FALSE(Parse(unary));
}

// Found by fuzzing: a comment at the end of the text whose blanks follow a
// carriage return laid out into text that no longer lexed.
TEST(HclFormat, LayoutOfParsedTextParses) {
  // The explicit length 6 keeps the two zero bytes; without it the string would end before the
  // first of them.
  for (std::string src : {std::string("#\x01\0\0\r ", 6)}) {
    ASSERT_TRUE(Parse(src));
    auto f = Format(src);
    ASSERT_TRUE(f);
    EXPECT_TRUE(Parse(*f)) << *f;
  }
}

TEST(HclParse, ErrorPositions) {
  auto r = Parse("a = 1\nb = [1 2]\n", "x.tf");
  ASSERT_FALSE(r);
  // Column 8 of "b = [1 2]" is the digit 2, the token found where a comma was expected.
  EXPECT_EQ(r.error().message(), "x.tf:2,8: Missing item separator; Expected a comma to mark the beginning of the next item.");
}

// What HCL itself refuses is refused before any lookup or edit: a repeated
// attribute (the edit would change only the first) and a byte-order mark
// (which would hide the first name).
TEST(HclParse, RepeatedAttributesAndByteOrderMarksAreRefused) {
  // The ranges in the messages are columns with the end exclusive, so "ami" at column 3 reads 3-6.
  // The byte-order mark is a literal of its own because the "a" after it is a hexadecimal digit
  // and would otherwise become part of the last \x escape.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a = 1\nb = 2\na = 3\n",
       "x.tf:3,1: Attribute redefined; The argument \"a\" was already set at x.tf:1,1-2. Each argument may be set only "
       "once."},
      {"r \"x\" {\n  ami = \"a\"\n  ami = \"b\"\n}\n",
       "x.tf:3,3: Attribute redefined; The argument \"ami\" was already set at x.tf:2,3-6. Each argument may be set "
       "only once."},
      {"\xEF\xBB\xBF" "a = 1\n",
       "x.tf:1,1: Invalid character; This character is not used within the language: a byte-order mark (U+FEFF)."},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.in, "x.tf");
    ASSERT_FALSE(parsed) << c.in;
    EXPECT_EQ(parsed.error().message(), c.want);
    // The second row has no top-level "a", so its expected message also proves that parsing comes
    // before the lookup.
    auto edited = SetAttribute(c.in, "a", "9", "x.tf");
    ASSERT_FALSE(edited) << c.in;
    EXPECT_EQ(edited.error().message(), "failed to parse input: " + c.want);
  }
  // The same name in sibling blocks is no repetition.
  EXPECT_TRUE(Parse("x {\n  a = 1\n}\ny {\n  a = 2\n}\na = 3\n", "x.tf"));
}

TEST(HclFormat, MultiLineListsAndObjects) {
  // In the row with "long", the line opening the object is not aligned with "a", and the lines
  // after its closing brace start a new run in which "c" is padded to "bb".
  struct Case {
    std::string in, want;
  } cases[] = {
      // A lock file: the line opening the list ends the alignment run.
      {"provider \"registry.terraform.io/hashicorp/null\" {\nversion = \"3.2.2\"\nconstraints = \"3.2.2\"\nhashes = [\n\"h1:a\",\n\"zh:b\",\n]\n}\n",
       "provider \"registry.terraform.io/hashicorp/null\" {\n  version     = \"3.2.2\"\n  constraints = \"3.2.2\"\n  hashes = [\n"
       "    \"h1:a\",\n    \"zh:b\",\n  ]\n}\n"},
      {"terraform {\nrequired_providers {\naws = {\nsource    =    \"hashicorp/aws\"\n   version = \"~> 5.0\"\n}\n}\n}\n",
       "terraform {\n  required_providers {\n    aws = {\n      source  = \"hashicorp/aws\"\n      version = \"~> 5.0\"\n    }\n  }\n}\n"},
      {"a = 1\nlong = {\nx = 1\n}\nbb = 2\nc = 3\n", "a = 1\nlong = {\n  x = 1\n}\nbb = 2\nc  = 3\n"},
      {"l = [\n1,\n[\n2,\n],\n]\n", "l = [\n  1,\n  [\n    2,\n  ],\n]\n"},
  };
  for (const auto& c : cases) {
    auto r = Format(c.in);
    ASSERT_TRUE(r) << c.in << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(HclEdit, LookupsTokensAndEdits) {
  // The three blocks cover the shapes an added attribute can meet: a body over several lines, an
  // empty body and a body on the same line as its braces.
  const std::string src =
      "provider \"a/b/c\" {\n  version = \"1.0.0\" # pinned\n  hashes = [\n    \"h1:x\",\n  ]\n}\n"
      "empty {}\n"
      "one { a = 1 }\n";
  auto f = Parse(src, "lock.hcl");
  ASSERT_TRUE(f) << f.error().message();
  // The block and attribute pointers lead into the body of f, so f has to stay alive and unchanged
  // while they are used.
  const Block* p = FindBlock(f->body, "provider", {"a/b/c"});
  ASSERT_NE(p, nullptr);
  // An empty label list matches only a block without labels; it is no wildcard.
  EXPECT_EQ(FindBlock(f->body, "provider", {}), nullptr);
  EXPECT_EQ(FindBlock(f->body, "provider", {"a/b/d"}), nullptr);
  const Attribute* hashes = FindAttribute(p->body, "hashes");
  ASSERT_NE(hashes, nullptr);
  // Kind and text are joined into one string per token. The expected list has no line ends, but it
  // keeps the trailing comma, and the quotes are tokens apart from the text between them.
  std::vector<std::string> kinds;
  for (const Token& t : f->ExpressionTokens(*hashes))
    kinds.push_back(std::to_string(static_cast<int>(t.type)) + ":" + std::string(f->TokenText(t)));
  EXPECT_EQ(kinds, (std::vector<std::string>{std::to_string(static_cast<int>(TokenType::OBrack)) + ":[",
                                             std::to_string(static_cast<int>(TokenType::OQuote)) + ":\"",
                                             std::to_string(static_cast<int>(TokenType::QuotedLit)) + ":h1:x",
                                             std::to_string(static_cast<int>(TokenType::CQuote)) + ":\"",
                                             std::to_string(static_cast<int>(TokenType::Comma)) + ":,",
                                             std::to_string(static_cast<int>(TokenType::CBrack)) + ":]"}));

  Editor e(*f);
  e.SetAttributeValue(p, "version", "2.0.0");
  e.SetAttributeValue(p, "version", "2.1.0");  // the later edit of one attribute wins
  // The tokens carry line ends but no indentation, which the later Format supplies.
  e.SetAttributeTokens(p, "hashes",
                       {{TokenType::OBrack, "["}, {TokenType::Newline, "\n"}, {TokenType::OQuote, "\""},
                        {TokenType::QuotedLit, "h1:y"}, {TokenType::CQuote, "\""}, {TokenType::Comma, ","},
                        {TokenType::Newline, "\n"}, {TokenType::CBrack, "]"}});
  e.SetAttributeValue(p, "constraints", "~> 2.0");
  e.SetAttributeValue(FindBlock(f->body, "empty"), "x", "1");
  // The block "one" stands on one line, where a second attribute would not parse, so the edited
  // body has to be spread over several lines.
  e.SetAttributeValue(FindBlock(f->body, "one"), "b", "2");
  e.SetAttribute(nullptr, "top", "true");
  // Bytes only applies the edits; the expected text is compared after the layout. There
  // "constraints" is not aligned with "version", because the list between them breaks the run.
  auto out = Format(e.Bytes());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "provider \"a/b/c\" {\n  version = \"2.1.0\" # pinned\n  hashes = [\n    \"h1:y\",\n  ]\n"
            "  constraints = \"~> 2.0\"\n}\n"
            "empty {\n  x = \"1\"\n}\n"
            "one {\n  a = 1\n  b = \"2\"\n}\n"
            "top = true\n");
  EXPECT_TRUE(Parse(*out));
}

}  // namespace
}  // namespace korvatine::hcl
