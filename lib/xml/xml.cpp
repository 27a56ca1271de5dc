/*
 * Writes XML in an indented layout and reads one element out of a larger text. When writing, start
 * and end tags go through writeIndent, which places line breaks from the depth and two flags,
 * while Text only appends what Escape returns. When reading, ParseFirstElement finds a start tag
 * with its own scan, hands libxml2 everything from there on and lets SAX callbacks build the tree.
 * The callbacks share one ParseState, whose stack holds the open elements: a closed one moves into
 * its parent or, at the outermost level, into root, which stops the parser.
 */
#include "lib/xml/xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::xml {

// The pointer leads into attrs, so changing that vector may invalidate it. Where two attributes
// share a local name, the first one wins.
const std::string* Element::attr(std::string_view n) const {
  for (const auto& a : attrs) {
    if (a.name == n) return &a.value;
  }
  return nullptr;
}

namespace {

bool inCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t width = 1;
    char32_t r = unicode::decodeRune(s, i, width);
    const char* esc = nullptr;
    switch (r) {
      case '"': esc = "&#34;"; break;
      case '\'': esc = "&#39;"; break;
      case '&': esc = "&amp;"; break;
      case '<': esc = "&lt;"; break;
      case '>': esc = "&gt;"; break;
      // XML readers normalise a literal tab or line feed in an attribute value to a space, and a
      // literal carriage return to a line feed, so only references keep these three intact.
      case '\t': esc = "&#x9;"; break;
      case '\n': esc = "&#xA;"; break;
      case '\r': esc = "&#xD;"; break;
      default:
        // Width 1 marks a byte that did not decode; a U+FFFD really present in the input is three
        // bytes wide and is copied as it stands.
        if (!inCharacterRange(r) || (r == unicode::kRuneError && width == 1)) esc = "\xEF\xBF\xBD";
    }
    if (esc) {
      out += esc;
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  return out;
}

// Go's printer: a start tag goes on a new line one level deeper; an end tag
// goes on a new line only when something other than text was written since
// its start tag.
void Encoder::writeIndent(int depthDelta) {
  if (prefix_.empty() && indent_.empty()) return;
  if (depthDelta < 0) {
    depth_--;
    // Still set only when no child was written since the matching start tag, so the end tag stays
    // on that line. In <r><c></c></r>, c's end tag clears it and r's end tag then takes a new
    // line.
    if (indentedIn_) {
      indentedIn_ = false;
      return;
    }
    indentedIn_ = false;
  }
  if (putNewline_) {
    out_ += '\n';
  } else {
    putNewline_ = true;
  }
  out_ += prefix_;
  // A start tag indents before depth_ grows and an end tag after it shrank, so both tags of a pair
  // share a column.
  for (int i = 0; i < depth_; i++) out_ += indent_;
  if (depthDelta > 0) {
    depth_++;
    indentedIn_ = true;
  }
}

void Encoder::Start(std::string_view name, const std::vector<Attr>& attrs) {
  writeIndent(1);
  out_ += '<';
  out_ += name;
  for (const auto& a : attrs) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    out_ += Escape(a.value);
    out_ += '"';
  }
  out_ += '>';
  // End writes the name from this copy, so the caller's view need not outlive the call.
  open_.emplace_back(name);
}

void Encoder::Text(std::string_view text) { out_ += Escape(text); }

void Encoder::End() {
  if (open_.empty()) return;
  writeIndent(-1);
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
}

void Encoder::TextElement(std::string_view name, std::string_view text, const std::vector<Attr>& attrs) {
  Start(name, attrs);
  Text(text);
  End();
}

namespace {

// Bytes from 0x80 up may begin a multi-byte UTF-8 name character; judging the whole name is left
// to the parser.
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Position of the first start tag, skipping text, comments, CDATA, processing
// instructions and declarations before it; npos when there is none.
size_t findFirstStartTag(std::string_view s) {
  size_t i = 0;
  while (true) {
    i = s.find('<', i);
    if (i == std::string_view::npos || i + 1 >= s.size()) return std::string_view::npos;
    std::string_view rest = s.substr(i);
    std::string_view close;
    if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      close = "]]>";
    } else if (rest.starts_with("<?")) {
      close = "?>";
    }
    if (!close.empty()) {
      size_t j = s.find(close, i + 2);
      if (j == std::string_view::npos) return std::string_view::npos;
      i = j + close.size();
      continue;
    }
    if (rest.starts_with("<!")) {
      // A declaration such as DOCTYPE: up to the '>' outside quotes and brackets.
      int depth = 0;
      char quote = 0;
      size_t j = i + 2;
      // In <!DOCTYPE r [<!ENTITY e "x>">]> the quoted '>' and the one at bracket depth 1 are
      // passed over; the last one ends the declaration.
      for (; j < s.size(); j++) {
        char c = s[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          depth++;
        } else if (c == ']') {
          depth--;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (j >= s.size()) return std::string_view::npos;
      i = j + 1;
      continue;
    }
    if (isNameStart(static_cast<unsigned char>(s[i + 1]))) return i;
    i++;  // a stray '<' in text
  }
}

// ctxt is borrowed from ParseFirstElement and must be set before parsing, as onEnd stops the
// parser through it. root holds a result only once done is true.
struct ParseState {
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<Element> stack;
  Element root;
  bool done = false;
  std::string error;
  int errorLine = 0;
  int errorCode = 0;
};

// Output is never rescanned: &amp;#38; in the source arrives as &#38;#38;, its first five
// characters become '&' and the rest is copied, giving the text &#38;.
std::string decodeAttrValue(const xmlChar* begin, const xmlChar* end) {
  // Without entity substitution the parser hands '&' on as "&#38;" (every
  // other reference is already decoded, and no other entity can be declared).
  std::string_view v(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
  std::string out;
  out.reserve(v.size());
  size_t i = 0;
  while (i < v.size()) {
    if (v.substr(i).starts_with("&#38;")) {
      out += '&';
      i += 5;
    } else {
      out += v[i++];
    }
  }
  return out;
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int nbAttributes,
             int, const xmlChar** attributes) {
  auto* st = static_cast<ParseState*>(ctx);
  Element e;
  e.name = reinterpret_cast<const char*>(localname);
  for (int i = 0; i < nbAttributes; i++) {
    // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, value start
    // and value end. The value is not null-terminated.
    const xmlChar** a = attributes + 5 * i;
    e.attrs.push_back(Attr{reinterpret_cast<const char*>(a[0]), decodeAttrValue(a[3], a[4])});
  }
  st->stack.push_back(std::move(e));
}

void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* st = static_cast<ParseState*>(ctx);
  if (st->stack.empty()) return;
  Element e = std::move(st->stack.back());
  st->stack.pop_back();
  if (st->stack.empty()) {
    st->root = std::move(e);
    st->done = true;
    // What follows the element is none of our business.
    xmlStopParser(st->ctxt);
    return;
  }
  st->stack.back().children.push_back(std::move(e));
}

void onText(void* ctx, const xmlChar* ch, int len) {
  auto* st = static_cast<ParseState*>(ctx);
  if (st->stack.empty() || len <= 0) return;
  st->stack.back().text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

void onError(void* ctx, xmlErrorPtr err) {
  auto* st = static_cast<ParseState*>(ctx);
  // The first fatal error is kept, not later ones. Lower levels, such as an undeclared namespace
  // prefix, do not fail the parse.
  if (!err || err->level < XML_ERR_FATAL || !st->error.empty()) return;
  std::string msg = err->message ? err->message : "malformed XML";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  st->error = msg;
  st->errorLine = err->line;
  st->errorCode = err->code;
}

struct CtxtDeleter {
  void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

Result<Element> ParseFirstElement(std::string_view text) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });

  size_t start = findFirstStartTag(text);
  if (start == std::string_view::npos) return fail("EOF");
  std::string_view fragment = text.substr(start);
  // xmlParseChunk takes the length as an int.
  if (fragment.size() > static_cast<size_t>(INT32_MAX)) return fail("XML text too large");
  // Error lines count from the start of the whole text.
  int lineOffset = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  // libxml2 calls the namespace-aware callbacks and serror only when this marker is set.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onStart;
  sax.endElementNs = onEnd;
  sax.characters = onText;
  sax.ignorableWhitespace = onText;
  sax.cdataBlock = onText;
  sax.serror = onError;

  ParseState st;
  // Declared after st, so the context, which points at st, is freed first.
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlCreatePushParserCtxt(&sax, &st, nullptr, 0, nullptr));
  if (!ctxt) return fail("cannot create XML parser");
  st.ctxt = ctxt.get();
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The whole fragment is given at once; the parser stops itself at the end
  // of the first element.
  xmlParseChunk(ctxt.get(), fragment.data(), static_cast<int>(fragment.size()), 1);

  if (st.done) return std::move(st.root);
  if (st.error.empty() || st.errorCode == XML_ERR_DOCUMENT_END) {
    return fail(format("XML syntax error on line %d: unexpected EOF", lineOffset + (st.errorLine > 0 ? st.errorLine : 1)));
  }
  return fail(format("XML syntax error on line %d: %s", lineOffset + st.errorLine, st.error));
}

}  // namespace korvatine::xml
