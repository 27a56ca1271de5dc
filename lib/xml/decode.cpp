/*
 * Turns XML text into a tree of Element values by way of libxml2. ParseDocument first looks up the
 * encoding named in the XML declaration, so that an unknown one fails with its name, then parses
 * the whole text and copies the root element recursively. The result holds no pointers into the
 * libxml2 document, which is freed on return.
 */
#include "lib/xml/decode.hpp"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <strings.h>

#include <climits>
#include <memory>
#include <mutex>

#include "lib/format/format.hpp"

namespace korvatine::xml {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Text and CDATA directly inside a node; entity references are skipped.
std::string ownText(const xmlNode* node) {
  // Pieces on both sides of a child element are joined: "a<b>x</b>c" gives "ac".
  std::string out;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) out += text(c->content);
  return out;
}

Element convert(const xmlNode* node) {
  Element e;
  e.name = text(node->name);
  // libxml2 keeps an attribute's value as child text nodes, and xmlAttr begins with the same
  // fields as xmlNode up to `children`, so ownText can read it through the cast.
  for (const xmlAttr* a = node->properties; a; a = a->next)
    e.attrs.push_back(Attr{text(a->name), ownText(reinterpret_cast<const xmlNode*>(a))});
  e.text = ownText(node);
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) e.children.push_back(convert(c));
  return e;
}

struct DocDeleter {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct CtxtDeleter {
  void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

std::string DeclaredEncoding(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  // The blank is required so that "<?xml-stylesheet" is not taken for the declaration.
  if (!s.starts_with("<?xml") || s.size() < 6 || !isBlank(s[5])) return "";
  size_t end = s.find("?>");
  if (end == std::string_view::npos) return "";
  std::string_view decl = s.substr(5, end - 5);
  size_t at = 0;
  while ((at = decl.find("encoding", at)) != std::string_view::npos) {
    bool startsWord = at > 0 && isBlank(decl[at - 1]);
    size_t i = at + 8;
    // Moves on before any `continue`, or the same match would be found again without end.
    at = i;
    if (!startsWord) continue;
    while (i < decl.size() && isBlank(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && isBlank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    // The value ends at the same kind of quote that opened it: encoding='latin1' gives latin1.
    char quote = decl[i++];
    size_t close = decl.find(quote, i);
    if (close == std::string_view::npos) return "";
    return std::string(decl.substr(i, close - i));
  }
  return "";
}

Result<Element> ParseDocument(std::string_view input) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // libxml2 takes the length as an int.
  if (input.size() > static_cast<size_t>(INT_MAX)) return fail("XML text too large");

  std::string encoding = DeclaredEncoding(input);
  if (!encoding.empty() && ::strcasecmp(encoding.c_str(), "utf-8") != 0) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (!handler) return fail(format("no decoder found for: %s", encoding));
    // The lookup only tests that a decoder exists; the parser finds its own, so this handler is
    // released.
    xmlCharEncCloseFunc(handler);
  }

  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return fail("cannot create XML parser");
  std::unique_ptr<xmlDoc, DocDeleter> doc(xmlCtxtReadMemory(ctxt.get(), input.data(), static_cast<int>(input.size()),
                                                            nullptr, nullptr,
                                                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A document can exist although the text was not well-formed, so both are checked.
  if (!doc || !ctxt->wellFormed) {
    const xmlError& err = ctxt->lastError;
    std::string msg = err.message ? err.message : "malformed XML";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return fail(format("XML syntax error on line %d: %s", err.line > 0 ? err.line : 1, msg));
  }
  // Comments and processing instructions may stand before the root element on this level.
  for (const xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return convert(n);
  return fail("XML syntax error on line 1: no root element");
}

}  // namespace korvatine::xml
