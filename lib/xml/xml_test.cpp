/*
 * Checks escaping, the encoder's exact layout and the reader's results and error messages, then
 * joins both directions in a round trip. Escaping and failures run from tables of input and wanted
 * text, with the input printed when a case fails. The parse tests assert that a result exists
 * before looking into it, since a failed ASSERT leaves the test at once.
 */
#include "lib/xml/xml.hpp"

#include <gtest/gtest.h>

namespace korvatine::xml {
namespace {

TEST(XmlEscape, GoCharacterReferences) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"t\tn\nr\r", "t&#x9;n&#xA;r&#xD;"},
      {"bell\x07", "bell\xEF\xBF\xBD"},         // outside the XML range
      {"bad\xFFz", "bad\xEF\xBF\xBDz"},         // invalid UTF-8 byte
      {"keep \xEF\xBF\xBD", "keep \xEF\xBF\xBD"},  // a real U+FFFD stays
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is not an XML character
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.want) << c.in;
}

// An element without content, such as details, still gets both tags on one line, while action,
// which has children, has its end tag on a line of its own.
TEST(XmlEncoder, IndentedLayout) {
  Encoder e("", "    ");
  e.Start("Actions");
  e.Start("action", {{"id", "a&b"}});
  e.TextElement("h3", "title");
  e.Start("details");
  e.End();
  e.Start("a", {{"href", "http://x/?a=1&b=2"}});
  e.End();
  e.End();
  e.End();
  EXPECT_EQ(e.str(),
            "<Actions>\n"
            "    <action id=\"a&amp;b\">\n"
            "        <h3>title</h3>\n"
            "        <details></details>\n"
            "        <a href=\"http://x/?a=1&amp;b=2\"></a>\n"
            "    </action>\n"
            "</Actions>");
}

// With prefix and indent both empty, writeIndent returns at once, so no line break is ever
// written.
TEST(XmlEncoder, WithoutIndentEverythingOnOneLine) {
  Encoder e("", "");
  e.Start("r");
  e.TextElement("x", "1");
  e.Start("y");
  e.End();
  e.End();
  e.End();  // nothing open: ignored
  EXPECT_EQ(e.str(), "<r><x>1</x><y></y></r>");
}

// The text follows </c> directly, as Text adds no layout. The end tag of r still takes a new line,
// because closing c cleared the flag that would have kept it inline.
TEST(XmlEncoder, PrefixAndTextAfterChild) {
  Encoder e("> ", "\t");
  e.Start("r");
  e.Start("c");
  e.End();
  e.Text("tail");
  e.End();
  EXPECT_EQ(e.str(), "> <r>\n> \t<c></c>tail\n> </r>");
}

// The tags inside the comment and the CDATA section must not be picked, nor may the '<' before a
// blank. The broken markup after </root> does no harm, as parsing has stopped by then.
TEST(XmlParse, SkipsSurroundingsAndStopsAfterFirstElement) {
  std::string text =
      "\n\nSome text with a & and a < b before.\n"
      "<!-- a comment <x> -->\n"
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [ <!ENTITY e \"expanded\"> <!ELEMENT r ANY> ]>\n"
      "<![CDATA[<not-this>]]>\n"
      "<root id=\"1\"><child>one</child></root>\n"
      "\n---\n<table><tr><td>footer & broken <markup\n";
  auto got = ParseFirstElement(text);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "root");
  ASSERT_NE(got->attr("id"), nullptr);
  EXPECT_EQ(*got->attr("id"), "1");
  EXPECT_EQ(got->attr("missing"), nullptr);
  ASSERT_EQ(got->children.size(), 1u);
  EXPECT_EQ(got->children[0].name, "child");
  EXPECT_EQ(got->children[0].text, "one");
}

TEST(XmlParse, DecodesTextAndAttributes) {
  auto got = ParseFirstElement(
      "<r a=\"&amp;&#34;&lt;x&gt;&#39;&amp;#38;\" b='&#xA;'>a &amp; b&#xA;&#x9;c<![CDATA[<raw>&amp;]]>"
      "<k>inner</k> tail</r>");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The trailing &amp;#38; must be decoded once, to &#38;, and not a second time to '&'.
  EXPECT_EQ(*got->attr("a"), "&\"<x>'&#38;");
  EXPECT_EQ(*got->attr("b"), "\n");
  // Only the element's own character data, children's text left out.
  EXPECT_EQ(got->text, "a & b\n\tc<raw>&amp; tail");
  EXPECT_EQ(got->children[0].text, "inner");
}

// The prefix u is never declared, which libxml2 reports below the fatal level, so the element is
// still read. The xmlns:p declaration is not handed over as an attribute.
TEST(XmlParse, NamespacePrefixesDropped) {
  auto got = ParseFirstElement("<p:r xmlns:p=\"urn:x\" p:id=\"7\"><p:c/><u:d/></p:r>");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "r");
  EXPECT_EQ(*got->attr("id"), "7");
  ASSERT_EQ(got->children.size(), 2u);
  EXPECT_EQ(got->children[0].name, "c");
  EXPECT_EQ(got->children[1].name, "d");
}

TEST(XmlParse, Failures) {
  struct Case {
    std::string text, want;
  };
  std::vector<Case> cases = {
      {"", "EOF"},
      {"just text, no element < here", "EOF"},
      {"<!-- unterminated", "EOF"},
      {"<r><a></r>", "XML syntax error on line 1: Opening and ending tag mismatch: a line 1 and r"},
      {"text\n\n<r><a>", "XML syntax error on line 3: unexpected EOF"},
      {"<r>\xFF</r>", "XML syntax error on line 1: Input is not proper UTF-8"},
      // An entity declared before the element is never seen, so never expanded.
      {"<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", "XML syntax error on line 1: Entity 'e' not defined"},
      {"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>",
       "XML syntax error on line 1: Entity 'e' not defined"},
  };
  for (const auto& c : cases) {
    auto got = ParseFirstElement(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // Only the start is compared, so the parser's message may go on after the wanted part.
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.text << " -> " << got.error().message();
  }
}

// The value mixes markup characters with a line feed, tab and carriage return, which would not all
// come back unchanged if written literally.
TEST(XmlParse, ReadsBackWhatTheEncoderWrote) {
  std::string awkward = "line1\nline2\t\"q\" <&> '\r' caf\xC3\xA9";
  Encoder e("", "    ");
  e.Start("r", {{"v", awkward}});
  e.TextElement("t", awkward);
  e.End();
  auto got = ParseFirstElement(e.str());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got->attr("v"), awkward);
  // The child is compared because r's own text also holds the line breaks and indentation of the
  // layout.
  EXPECT_EQ(got->children.at(0).text, awkward);
}

}  // namespace
}  // namespace korvatine::xml
