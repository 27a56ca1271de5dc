#include "lib/xml/document.hpp"

#include <gtest/gtest.h>

namespace korvatine::xml {
namespace {

const std::string kPom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    1.0\n  </version>\n"
    "  <name>it's</name>\n  <empty></empty>\n</project>\n";

std::string first(const std::string& text, const std::string& path) {
  auto doc = Read(text);
  if (!doc) return "error: " + doc.error().message();
  auto p = ElementPath::Compile(path);
  if (!p) return "error: " + p.error().message();
  DocElement* e = p->Find(*doc);
  return e ? e->fullName() + "=" + elemText(*e) : "<none>";
}

TEST(XmlDocument, EditKeepsTokensAndFollowsTheWriterRules) {
  auto doc = Read(kPom);
  ASSERT_TRUE(doc) << doc.error().message();
  auto p = ElementPath::Compile("/project/version");
  ASSERT_TRUE(p);
  DocElement* v = p->Find(*doc);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(elemText(*v), "1.0");
  setElemText(*v, "2.0");
  EXPECT_EQ(Write(*doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    2.0\n  </version>\n"
            "  <name>it&apos;s</name>\n  <empty/>\n</project>\n");
}

TEST(XmlDocument, WriterForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<a x='1'  y=\"&lt;&#65;\"/>", "<a x=\"1\" y=\"&lt;A\"/>"},
      {"<a><![CDATA[<b> & c]]></a>", "<a>&lt;b&gt; &amp; c</a>"},
      {"<a>&#x9;\t&#10;x\r\n</a>", "<a>\t\t\nx\r\n</a>"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>", "<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>"},
      {"<p:a xmlns:p=\"u\"><p:b>t</p:b><?pi x?></p:a>", "<p:a xmlns:p=\"u\"><p:b>t</p:b><?pi x?></p:a>"},
      {"<a>\"q\" 'a' &gt;</a>", "<a>&quot;q&quot; &apos;a&apos; &gt;</a>"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>\n", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>\n"},
  };
  for (const auto& c : cases) {
    auto doc = Read(c.in);
    ASSERT_TRUE(doc) << c.in << ": " << doc.error().message();
    EXPECT_EQ(Write(*doc), c.out) << c.in;
  }
}

TEST(XmlDocument, StrictReading) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a>&foo;</a>", "XML syntax error on line 1: invalid character entity &foo;"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "XML syntax error on line 1: invalid character entity &e;"},
      {"<a><b></a>", "XML syntax error on line 1: element <b> closed by </a>"},
      {"<a>\n</b>", "XML syntax error on line 2: element <a> closed by </b>"},
      {"<a>", "XML syntax error on line 1: unexpected EOF"},
      {"<a/><b/>", "XML syntax error on line 1: more than one root element"},
      {"", "XML syntax error on line 1: no root element"},
      {"<a x=1/>", "XML syntax error on line 1: unquoted or missing attribute value in element"},
      {"<a x='1' x='2'/>", "XML syntax error on line 1: attribute x redefined"},
      {"<a>\xff</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>&#0;</a>", "XML syntax error on line 1: invalid character entity &#0;"},
      {"<a><!-- a -- b --></a>", "XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"},
      {"x<a/>", "XML syntax error on line 1: character data outside the root element"},
  };
  for (const auto& c : cases) {
    auto doc = Read(c.in);
    ASSERT_FALSE(doc) << c.in;
    EXPECT_EQ(doc.error().message(), c.want) << c.in;
  }
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<a>";
  auto r = Read(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("nested more than"), std::string::npos);
}

TEST(XmlDocument, ElementText) {
  EXPECT_EQ(first("<a> x <!-- c --> y<b>no</b>z</a>", "a"), "a=x  y");
  auto doc = Read("<a>  <!-- c --><b/></a>");
  ASSERT_TRUE(doc);
  setElemText(*doc->root(), "v");
  EXPECT_EQ(Write(*doc), "<a>v<!-- c --><b/></a>");
  auto doc2 = Read("<a>1.0<b/>1.0</a>");
  ASSERT_TRUE(doc2);
  setElemText(*doc2->root(), "2.0\n");
  EXPECT_EQ(Write(*doc2), "<a>2.0\n<b/>1.0</a>");
}

TEST(XmlElementPath, Selection) {
  const std::string doc =
      "<project xmlns:m=\"urn:m\">"
      "<dependencies>"
      "<dependency id=\"a\"><artifactId>one</artifactId><version>1</version></dependency>"
      "<dependency id=\"b\"><artifactId>two</artifactId><version>2</version></dependency>"
      "<dependency><artifactId>three</artifactId><version>3</version></dependency>"
      "</dependencies>"
      "<m:version>m1</m:version>"
      "<version>9</version>"
      "</project>";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/project/version", "m:version=m1"},  // no prefix written: any prefix
      {"project/m:version", "m:version=m1"},
      {"/project/dependencies/dependency[2]/version", "version=2"},
      {"/project/dependencies/dependency[-1]/version", "version=3"},
      {"/project/dependencies/dependency[@id='b']/version", "version=2"},
      {"/project/dependencies/dependency[@id]/artifactId", "artifactId=one"},
      {"/project/dependencies/dependency[artifactId='three']/version", "version=3"},
      {"/project/dependencies/dependency[artifactId=\"a/b\"]/version", "<none>"},
      {"//artifactId", "artifactId=one"},
      {"/project//version[text()='3']", "version=3"},
      {"/project/*[local-name()='version'][namespace-prefix()='']", "version=9"},
      {"/project/*[namespace-uri()='urn:m']", "m:version=m1"},
      {"/project/*[name()='m:version']", "m:version=m1"},
      {"/project/dependencies/dependency/version/../artifactId", "artifactId=one"},
      {"/project/./version[text()]", "m:version=m1"},
      {"/project/nope", "<none>"},
      {"/project/dependencies/dependency[9]", "<none>"},
      {"/project//", "dependencies="},
      {"/project/x[", "error: invalid element path \"/project/x[\": missing ']'"},
      {"/project/x[foo()]", "error: invalid element path \"/project/x[foo()]\": unknown function \"foo\""},
      {"", "error: invalid element path \"\": empty path"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(doc, c.path), c.want) << c.path;
}

}  // namespace
}  // namespace korvatine::xml
