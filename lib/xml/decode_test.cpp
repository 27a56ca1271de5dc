#include "lib/xml/decode.hpp"

#include <gtest/gtest.h>

namespace korvatine::xml {
namespace {

TEST(XmlDeclaredEncoding, Forms) {
  struct {
    const char* document;
    const char* encoding;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "ISO-8859-1"},
      {"\xEF\xBB\xBF<?xml version='1.0'  encoding = 'latin1' ?><a/>", "latin1"},
      {"<?xml version=\"1.0\"?><a encoding=\"x\"/>", ""},
      {"<a/>", ""},
      {"<?xml version=\"1.0\" encoding=\"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaredEncoding(c.document), c.encoding) << c.document;
}

TEST(XmlParseDocument, ConvertsLatin1ToUtf8) {
  auto e = ParseDocument("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r k=\"caf\xE9\"><v>1.0-\xE9t\xE9</v></r>");
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(e->name, "r");
  ASSERT_EQ(e->children.size(), 1u);
  EXPECT_EQ(e->children[0].text, "1.0-\xC3\xA9t\xC3\xA9");
  ASSERT_NE(e->attr("k"), nullptr);
  EXPECT_EQ(*e->attr("k"), "caf\xC3\xA9");
}

TEST(XmlParseDocument, UnknownCharsetFails) {
  auto e = ParseDocument("<?xml version=\"1.0\" encoding=\"x-no-such-set\"?><r/>");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "no decoder found for: x-no-such-set");
}

TEST(XmlParseDocument, EntitiesStayUnexpanded) {
  auto e = ParseDocument(
      "<!DOCTYPE r [<!ENTITY big \"xxxxxxxx\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<r><v>a&big;b&ext;c &amp; <![CDATA[<d>]]></v></r>");
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(e->children.at(0).text, "abc & <d>");
}

TEST(XmlParseDocument, MalformedFails) {
  for (const char* bad : {"", "<r>", "<r></s>", "text only", "<r/><s/>"}) {
    auto e = ParseDocument(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().message().rfind("XML syntax error on line ", 0), 0u) << e.error().message();
  }
}

TEST(XmlParseDocument, TextOfChildrenStaysWithThem) {
  auto e = ParseDocument("<m><a>1<b>2</b>3</a></m>");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->children.at(0).text, "13");
  EXPECT_EQ(e->children.at(0).children.at(0).text, "2");
}

}  // namespace
}  // namespace korvatine::xml
