// The token-keeping XML reader and writer, and element text.

#include "lib/xml/document.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::xml {

std::string DocElement::namespaceURI(std::string_view prefix) const {
  for (const DocElement* e = this; e != nullptr; e = e->parent) {
    for (const auto& a : e->attrs) {
      if (prefix.empty() ? (a.space.empty() && a.name == "xmlns") : (a.space == "xmlns" && a.name == prefix))
        return a.value;
    }
  }
  return "";
}

DocElement* Document::root() const {
  for (const auto& n : nodes)
    if (n.kind == Node::Kind::Element) return n.element.get();
  return nullptr;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool inCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<Document> run() {
    Document doc;
    if (auto st = checkCharacters(); !st) return fail(st.error());
    std::vector<DocElement*> open;
    bool rootSeen = false;
    auto append = [&](Node n) -> Node& {
      auto& list = open.empty() ? doc.nodes : open.back()->children;
      list.push_back(std::move(n));
      return list.back();
    };
    while (pos_ < s_.size()) {
      if (s_[pos_] != '<') {
        auto text = charData();
        if (!text) return fail(text.error());
        // A byte order mark may open the document; it is kept.
        std::string_view rest = *text;
        if (doc.nodes.empty() && rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        if (open.empty() && rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
          return fail(error("character data outside the root element"));
        Node n;
        n.kind = Node::Kind::Text;
        n.data = std::move(*text);
        append(std::move(n));
        continue;
      }
      if (starts("<?")) {
        size_t e = s_.find("?>", pos_ + 2);
        if (e == std::string_view::npos) return fail(error("unexpected EOF"));
        std::string_view body = s_.substr(pos_ + 2, e - pos_ - 2);
        if (body.empty() || !isNameStart(static_cast<unsigned char>(body[0])))
          return fail(error("expected target name after <?"));
        Node n;
        n.kind = Node::Kind::ProcInst;
        n.data = std::string(body);
        append(std::move(n));
        pos_ = e + 2;
        continue;
      }
      if (starts("<!--")) {
        size_t e = s_.find("--", pos_ + 4);
        if (e == std::string_view::npos) return fail(error("unexpected EOF"));
        if (e + 2 >= s_.size() || s_[e + 2] != '>') return fail(error("invalid sequence \"--\" not allowed in comments"));
        Node n;
        n.kind = Node::Kind::Comment;
        n.data = std::string(s_.substr(pos_ + 4, e - pos_ - 4));
        append(std::move(n));
        pos_ = e + 3;
        continue;
      }
      if (starts("<![CDATA[")) {
        if (open.empty()) return fail(error("CDATA section outside the root element"));
        size_t e = s_.find("]]>", pos_ + 9);
        if (e == std::string_view::npos) return fail(error("unexpected EOF in CDATA section"));
        Node n;
        n.kind = Node::Kind::Text;
        n.data = std::string(s_.substr(pos_ + 9, e - pos_ - 9));
        append(std::move(n));
        pos_ = e + 3;
        continue;
      }
      if (starts("<!")) {
        auto d = directive();
        if (!d) return fail(d.error());
        Node n;
        n.kind = Node::Kind::Directive;
        n.data = std::move(*d);
        append(std::move(n));
        continue;
      }
      if (starts("</")) {
        pos_ += 2;
        auto name = readName();
        if (!name) return fail(name.error());
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '>') return fail(error(format("invalid characters between </%s and >", *name)));
        ++pos_;
        if (open.empty()) return fail(error(format("unexpected end element </%s>", *name)));
        if (open.back()->fullName() != *name)
          return fail(error(format("element <%s> closed by </%s>", open.back()->fullName(), *name)));
        open.pop_back();
        continue;
      }
      // A start tag.
      ++pos_;
      auto name = readName();
      if (!name) return fail(name.error());
      if (open.empty() && rootSeen) return fail(error("more than one root element"));
      if (open.size() >= static_cast<size_t>(kMaxDocumentDepth))
        return fail(error(format("elements nested more than %d levels deep", kMaxDocumentDepth)));
      auto el = std::make_unique<DocElement>();
      split(*name, el->space, el->name);
      el->parent = open.empty() ? nullptr : open.back();
      bool selfClosing = false;
      std::set<std::pair<std::string, std::string>> names;
      while (true) {
        bool spaced = skipSpace();
        if (pos_ >= s_.size()) return fail(error("unexpected EOF"));
        if (s_[pos_] == '>') {
          ++pos_;
          break;
        }
        if (starts("/>")) {
          pos_ += 2;
          selfClosing = true;
          break;
        }
        if (!spaced) return fail(error("expected space before attribute"));
        auto an = readName();
        if (!an) return fail(an.error());
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '=') return fail(error(format("attribute name without = in element")));
        ++pos_;
        skipSpace();
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return fail(error("unquoted or missing attribute value in element"));
        char q = s_[pos_++];
        size_t e = s_.find(q, pos_);
        if (e == std::string_view::npos) return fail(error("unexpected EOF"));
        std::string_view raw = s_.substr(pos_, e - pos_);
        if (raw.find('<') != std::string_view::npos) return fail(error("unescaped < inside quoted string"));
        auto value = decode(raw);
        if (!value) return fail(value.error());
        pos_ = e + 1;
        DocAttr a;
        split(*an, a.space, a.name);
        a.value = std::move(*value);
        if (!names.emplace(a.space, a.name).second) return fail(error(format("attribute %s redefined", *an)));
        el->attrs.push_back(std::move(a));
      }
      DocElement* raw = el.get();
      Node n;
      n.kind = Node::Kind::Element;
      n.element = std::move(el);
      append(std::move(n));
      if (open.empty()) rootSeen = true;
      if (!selfClosing) open.push_back(raw);
    }
    if (!open.empty()) return fail(error("unexpected EOF"));
    if (!rootSeen) return fail(error("no root element"));
    return doc;
  }

 private:
  Error error(std::string_view what) const {
    int line = 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(std::min(pos_, s_.size())), '\n'));
    return Error(format("XML syntax error on line %d: %s", line, what));
  }

  bool starts(std::string_view p) const { return s_.substr(pos_).starts_with(p); }

  bool skipSpace() {
    size_t b = pos_;
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    return pos_ > b;
  }

  Status checkCharacters() {
    for (size_t i = 0; i < s_.size();) {
      size_t w = 1;
      char32_t r = unicode::decodeRune(s_, i, w);
      if (r == unicode::kRuneError && w == 1) {
        pos_ = i;
        return fail(error("invalid UTF-8"));
      }
      if (!inCharacterRange(r)) {
        pos_ = i;
        return fail(error(format("illegal character code U+%04X", static_cast<unsigned>(r))));
      }
      i += w;
    }
    return {};
  }

  Result<std::string> readName() {
    size_t b = pos_;
    if (pos_ >= s_.size() || !isNameStart(static_cast<unsigned char>(s_[pos_]))) return fail(error("expected element name after <"));
    while (pos_ < s_.size() && isNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return std::string(s_.substr(b, pos_ - b));
  }

  static void split(const std::string& full, std::string& space, std::string& local) {
    size_t c = full.find(':');
    if (c == std::string::npos || c == 0 || c + 1 == full.size()) {
      local = full;
      return;
    }
    space = full.substr(0, c);
    local = full.substr(c + 1);
  }

  Result<std::string> charData() {
    size_t e = s_.find('<', pos_);
    if (e == std::string_view::npos) e = s_.size();
    auto text = decode(s_.substr(pos_, e - pos_));
    pos_ = e;
    return text;
  }

  // Text with its references decoded: the five predefined entities and
  // character references, nothing else.
  Result<std::string> decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return fail(error("invalid character entity & (no semicolon)"));
      std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (name == "lt") out += '<';
      else if (name == "gt") out += '>';
      else if (name == "amp") out += '&';
      else if (name == "apos") out += '\'';
      else if (name == "quot") out += '"';
      else if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x';
        std::string digits(name.substr(hex ? 2 : 1));
        bool ok = !digits.empty() && digits.size() <= 8 &&
                  digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
        char32_t r = ok ? static_cast<char32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)) : 0;
        if (!ok || !inCharacterRange(r)) return fail(error(format("invalid character entity &%s;", std::string(name))));
        unicode::appendRune(out, r);
      } else {
        return fail(error(format("invalid character entity &%s;", std::string(name))));
      }
      i = semi;
    }
    return out;
  }

  // "<!" up to its matching ">", quotes, comments and nested brackets
  // (a DOCTYPE's internal subset) skipped over; the text between.
  Result<std::string> directive() {
    size_t i = pos_ + 2;
    int depth = 0;
    while (i < s_.size()) {
      char c = s_[i];
      if (c == '"' || c == '\'') {
        size_t e = s_.find(c, i + 1);
        if (e == std::string_view::npos) break;
        i = e + 1;
        continue;
      }
      if (s_.substr(i).starts_with("<!--")) {
        size_t e = s_.find("-->", i + 4);
        if (e == std::string_view::npos) break;
        i = e + 3;
        continue;
      }
      if (c == '<') ++depth;
      if (c == '>') {
        if (depth == 0) {
          std::string body(s_.substr(pos_ + 2, i - pos_ - 2));
          pos_ = i + 1;
          return body;
        }
        --depth;
      }
      ++i;
    }
    pos_ = s_.size();
    return fail(error("unexpected EOF"));
  }

  std::string_view s_;
  size_t pos_ = 0;
};

void escapeTo(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void writeNodes(std::string& out, const std::vector<Node>& nodes);

void writeElement(std::string& out, const DocElement& e) {
  out += '<';
  out += e.fullName();
  for (const auto& a : e.attrs) {
    out += ' ';
    if (!a.space.empty()) out += a.space + ":";
    out += a.name;
    out += "=\"";
    escapeTo(out, a.value);
    out += '"';
  }
  if (e.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  writeNodes(out, e.children);
  out += "</";
  out += e.fullName();
  out += '>';
}

void writeNodes(std::string& out, const std::vector<Node>& nodes) {
  for (const auto& n : nodes) {
    switch (n.kind) {
      case Node::Kind::Element: writeElement(out, *n.element); break;
      case Node::Kind::Text: escapeTo(out, n.data); break;
      case Node::Kind::Comment: out += "<!--" + n.data + "-->"; break;
      case Node::Kind::ProcInst: out += "<?" + n.data + "?>"; break;
      case Node::Kind::Directive: out += "<!" + n.data + ">"; break;
    }
  }
}


// Indexes of the text nodes before the first child element.
std::vector<size_t> leadingText(const DocElement& e) {
  std::vector<size_t> out;
  for (size_t i = 0; i < e.children.size(); ++i) {
    Node::Kind k = e.children[i].kind;
    if (k == Node::Kind::Element) break;
    if (k == Node::Kind::Text) out.push_back(i);
  }
  return out;
}

}  // namespace

Result<Document> Read(std::string_view text) { return Reader(text).run(); }

std::string Write(const Document& doc) {
  std::string out;
  writeNodes(out, doc.nodes);
  return out;
}

std::string elemText(const DocElement& e) {
  std::string all;
  for (size_t i : leadingText(e)) all += e.children[i].data;
  return strings::TrimSpace(all);
}

void setElemText(DocElement& e, std::string_view text) {
  std::vector<size_t> idx = leadingText(e);
  std::string all;
  for (size_t i : idx) all += e.children[i].data;
  const std::string old = strings::TrimSpace(all);
  Node fresh;
  fresh.kind = Node::Kind::Text;
  if (old.empty()) {
    for (auto it = idx.rbegin(); it != idx.rend(); ++it) e.children.erase(e.children.begin() + static_cast<long>(*it));
    if (text.empty()) return;
    fresh.data = std::string(text);
    e.children.insert(e.children.begin(), std::move(fresh));
    return;
  }
  // The common case: the old value lies inside one text node.
  for (size_t i : idx) {
    std::string& d = e.children[i].data;
    size_t at = d.find(old);
    if (at != std::string::npos) {
      d.replace(at, old.size(), text);
      return;
    }
  }
  size_t at = all.find(old);
  all.replace(at, old.size(), text);
  size_t first = idx.front();
  for (auto it = idx.rbegin(); it != idx.rend(); ++it) e.children.erase(e.children.begin() + static_cast<long>(*it));
  fresh.data = std::move(all);
  e.children.insert(e.children.begin() + static_cast<long>(first), std::move(fresh));
}

}  // namespace korvatine::xml
