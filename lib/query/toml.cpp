// TOML documents: read with toml++ (which gives source positions), held as a
// node tree, and written by splicing changed values at their positions. A
// created key goes at the end of its table's section; a missing table is
// added at the end of the file.

#include <algorithm>
#include <map>
#include <sstream>
#include "lib/toml/toml.hpp"

#include "lib/format/format.hpp"
#include "lib/query/node.hpp"

namespace korvatine::query {

namespace {

// The spelling of a table in the file, which decides where a new key can go. Root holds the keys
// above the first header, Header is a [a.b] section, Implicit a table that exists only because a
// deeper header names it, as a does in [a.b], Dotted one made by keys like a.b = 1.
enum class Style { Root, Header, Implicit, Dotted, Inline, ArrayElement };

struct TableInfo {
  Style style = Style::Root;
  std::vector<std::string> path;    // keys from the root
  int owner = -1;                   // Dotted: the table whose section holds its keys
  std::vector<std::string> prefix;  // Dotted: keys from the owner down to it
  size_t line = 0;                  // Header, ArrayElement: the header's line (1-based); Root: 0
  size_t insertAt = 0;              // where a new key line (or, inline, ", key = v") goes
  std::string indent;
  bool hasMembers = false;          // Inline: holds keys already
  bool headersAllowed = true;       // no array element or inline table above it
};

struct KeyValue {
  size_t line = 0;      // line of the key
  size_t lineStart = 0; // byte offset of that line
  size_t valueEnd = 0;  // byte offset after the value
};

// An empty key needs quotes too, hence the start value. Keys a and b.c must come out as a."b.c",
// or the dot would be read as a separator.
std::string keyText(std::string_view k) {
  bool bare = !k.empty();
  for (unsigned char c : k)
    if (!std::isalnum(c) && c != '_' && c != '-') bare = false;
  return bare ? std::string(k) : QuoteJSON(k);
}

std::string joinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "." : "") + keyText(keys[i]);
  return out;
}

// A value made by a put, written whole (maps as inline tables).
std::string renderValue(const Node& n) {
  switch (n.kind) {
    case Kind::Map: {
      if (n.members.empty()) return "{}";
      std::string out = "{ ";
      for (size_t i = 0; i < n.members.size(); ++i)
        out += (i ? ", " : "") + keyText(n.members[i].first) + " = " + renderValue(*n.members[i].second);
      return out + " }";
    }
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + renderValue(*n.items[i]);
      return out + "]";
    }
    case Kind::String: return QuoteJSON(n.text);
    default: return n.text;
  }
}

class TomlDocument : public Document {
 public:
  std::vector<TableInfo> tables;
  /// The line ending new lines get: the file's own.
  std::string eol = "\n";

  // Leaves source as it is: collect gathers edits as byte offsets into the unedited text and the
  // text of new tables in eof, and ApplyEdits applies them together. With no edits the source
  // comes back unchanged.
  Result<std::string> Write() const override {
    std::vector<Edit> edits;
    std::string eof;
    if (auto st = collect(*root, edits, eof); !st) return fail(st.error());
    if (!eof.empty()) {
      // Ends a last line that has no newline, then leaves a blank line before the new tables. A
      // file holding just a = 1 with no newline gets two line endings, an empty file none.
      std::string lead = source.empty() || source.back() == '\n' ? "" : eol;
      if (!source.empty()) lead += eol;
      edits.push_back(Edit{source.size(), source.size(), lead + eof});
    }
    if (edits.empty()) return source;
    std::string out = ApplyEdits(source, std::move(edits));
    // Parsing the result again turns an edit that breaks the syntax, or defines a key twice, into
    // an error.
    try {
      (void)toml::parse(out);
    } catch (const toml::parse_error& e) {
      return fail(format("the edited toml does not parse: %s", std::string(e.description())));
    }
    return out;
  }

 private:
  // The text of a changed value at its place: a literal string stays literal when it can.
  std::string changedText(const Node& n) const {
    // The old value still sits at n.begin, so its first byte tells how it was quoted. Literal
    // strings have no escapes, so text with a quote or a control character goes through
    // renderValue, as do values that used triple quotes.
    if (n.kind == Kind::String && n.begin < source.size() && source[n.begin] == '\'' &&
        source.compare(n.begin, 3, "'''") != 0) {
      bool plain = true;
      for (unsigned char c : n.text)
        if (c == '\'' || c < 0x20 || c == 0x7F) plain = false;
      if (plain) return "'" + n.text + "'";
    }
    return renderValue(n);
  }

  // A line "key = value" for the section of table `t`, at its end.
  void addLine(const TableInfo& t, const std::string& key, const std::string& value, std::vector<Edit>& edits) const {
    if (t.style == Style::Inline) {
      // With members, insertAt is just past the last value, so { a = 1 } becomes { a = 1, b = 2 };
      // in an empty table it is just past the brace, so {} becomes { b = 2 }.
      edits.push_back(Edit{t.insertAt, t.insertAt, (t.hasMembers ? ", " : " ") + key + " = " + value + (t.hasMembers ? "" : " ")});
      return;
    }
    std::string line = t.indent + key + " = " + value;
    size_t at = t.insertAt;
    if (at >= source.size() && !source.empty() && source.back() != '\n') {
      edits.push_back(Edit{source.size(), source.size(), eol + line + eol});
      return;
    }
    edits.push_back(Edit{at, at, line + eol});
  }

  // A new table at the end of the file: its header, its values, then its sub-tables.
  void addTable(const std::vector<std::string>& path, const Node& n, std::string& eof) const {
    // An empty map counts as having values so that its header is written; otherwise the new table
    // would leave no trace in the file.
    bool values = n.members.empty();
    for (const auto& [k, v] : n.members) values = values || !v->isMap();
    // A table that only holds tables needs no header of its own.
    if (values) {
      if (!eof.empty()) eof += eol;
      eof += "[" + joinKeys(path) + "]" + eol;
    }
    // Plain values must come before the sub-tables: after a line such as [a.b], a key meant for a
    // would be read as a key of a.b.
    for (const auto& [k, v] : n.members)
      if (!v->isMap()) eof += keyText(k) + " = " + renderValue(*v) + eol;
    for (const auto& [k, v] : n.members) {
      if (!v->isMap()) continue;
      auto sub = path;
      sub.push_back(k);
      addTable(sub, *v, eof);
    }
  }

  // Turns each difference from the file into an edit or into text for eof. A changed node is
  // replaced whole and not entered; a member without fromSource is new and is placed by the style
  // of its parent table, found through n.tag.
  Status collect(const Node& n, std::vector<Edit>& edits, std::string& eof) const {
    if (n.changed) {
      // Converter gives a span only to values and inline tables. A table written as sections or
      // dotted keys has no single range to replace.
      if (n.begin == npos) return fail("a table of the toml file cannot be replaced by a value");
      edits.push_back(Edit{n.begin, n.end, changedText(n)});
      return {};
    }
    if (n.isList())
      for (const auto& i : n.items)
        if (auto st = collect(*i, edits, eof); !st) return st;
    if (!n.isMap()) return {};
    for (const auto& [k, v] : n.members) {
      if (v->fromSource) {
        if (auto st = collect(*v, edits, eof); !st) return st;
        continue;
      }
      if (n.tag < 0) return fail(format("cannot add key %q to a value made by a put", k));
      const TableInfo& t = tables[static_cast<size_t>(n.tag)];
      // Decides whether a new map gets its own section. An inline table cannot be extended from
      // outside its braces, and a header at the end of the file would reach only the last element
      // of an array of tables.
      bool header = t.headersAllowed && t.style != Style::Inline && t.style != Style::ArrayElement;
      if (v->isMap() && header) {
        auto path = t.path;
        path.push_back(k);
        addTable(path, *v, eof);
        continue;
      }
      switch (t.style) {
        case Style::Root:
        case Style::Header:
        case Style::ArrayElement:
        case Style::Inline: addLine(t, keyText(k), renderValue(*v), edits); break;
        case Style::Dotted: {
          // Dotted keys are written from the owning section down. If [srv] holds net.port = 1,
          // adding host to net uses prefix net and owner srv, so a net.host line goes to the end
          // of [srv].
          const TableInfo& owner = tables[static_cast<size_t>(t.owner)];
          auto keys = t.prefix;
          keys.push_back(k);
          addLine(owner, joinKeys(keys), renderValue(*v), edits);
          break;
        }
        case Style::Implicit: {
          if (!t.headersAllowed) return fail(format("cannot add key %q to the toml table %q", k, joinKeys(t.path)));
          // The table has no section to add a line to, so one is opened. With only [a.b] in the
          // file, adding x to a appends [a] and the line for x at the end.
          auto table = Node::map();
          table->members.emplace_back(k, v);
          addTable(t.path, *table, eof);
          break;
        }
      }
    }
    return {};
  }
};

// Builds the node tree and the table list from a parsed document. It keeps a view of the text and
// a reference to the document, so both must outlive it.
class Converter {
 public:
  Converter(std::string_view text, TomlDocument& doc) : text_(text), doc_(doc) {
    lineStarts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') lineStarts_.push_back(i + 1);
  }

  NodePtr convertRoot(const toml::table& root) {
    TableInfo info;
    info.style = Style::Root;
    // The root must be entry 0 before table runs with tag 0. finishSections comes last because it
    // needs the headers and keys of the whole file.
    doc_.tables.push_back(info);
    auto n = table(root, 0);
    finishSections();
    return n;
  }

 private:
  // Byte offset of a line and code-point column (both 1-based).
  size_t offset(const toml::source_position& p) const {
    if (p.line == 0) return 0;
    size_t line = std::min<size_t>(p.line, lineStarts_.size());
    size_t i = lineStarts_[line - 1];
    // Each step passes one code point with its UTF-8 continuation bytes. In é = 1 the value is at
    // column 5; é takes two bytes, so the result is byte 5, not 4.
    for (size_t col = 1; col < p.column && i < text_.size() && text_[i] != '\n'; ++col) {
      ++i;
      while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }

  KeyValue keyValue(const toml::key& k, size_t valueEnd) const {
    size_t line = std::max<size_t>(1, std::min<size_t>(k.source().begin.line, lineStarts_.size()));
    return KeyValue{k.source().begin.line, lineStarts_[line - 1], valueEnd};
  }

  bool startsHeader(const toml::node& n) const {
    size_t o = offset(n.source().begin);
    return o < text_.size() && text_[o] == '[';
  }

  static bool samePosition(const toml::source_region& a, const toml::source_region& b) {
    return a.begin.line == b.begin.line && a.begin.column == b.begin.column;
  }

  NodePtr table(const toml::table& t, int tag) {
    auto n = std::make_shared<Node>();
    n->kind = Kind::Map;
    n->fromSource = true;
    n->tag = tag;
    if (t.is_inline()) {
      n->begin = offset(t.source().begin);
      n->end = offset(t.source().end);
    }
    // toml++ keeps entries in key order, so they are sorted by position to give members the order
    // of the file.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [k, v] : t) entries.emplace_back(&k, &v);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    size_t innerEnd = 0;
    for (const auto& [k, v] : entries) {
      std::string key(k->str());
      NodePtr child;
      if (const toml::table* sub = v->as_table()) {
        TableInfo info;
        const TableInfo parent = doc_.tables[static_cast<size_t>(tag)];
        info.path = parent.path;
        info.path.push_back(key);
        // The parent's style has to be checked as well, since an inline table may itself have
        // headersAllowed set. Once false, the flag stays false for the tables below.
        info.headersAllowed = parent.headersAllowed && parent.style != Style::Inline && parent.style != Style::ArrayElement;
        if (sub->is_inline()) {
          info.style = Style::Inline;
        } else if (startsHeader(*sub) && !samePosition(sub->source(), k->source())) {
          info.style = Style::Header;
          // A table made by a header carries the position of that header's bracket. For [a.b] both
          // a and b do, so a table sharing its position with a child was never opened itself.
          for (auto&& [ck, cv] : *sub)
            if (const toml::table* ct = cv.as_table(); ct && !ct->is_inline() && samePosition(ct->source(), sub->source()))
              info.style = Style::Implicit;
          info.line = sub->source().begin.line;
        } else {
          info.style = Style::Dotted;
          bool parentDotted = parent.style == Style::Dotted;
          // Nested dotted tables are flattened to the section that holds them. For a.b.c = 1 at
          // the root, a has prefix a, b has prefix a, b, and both have owner 0.
          info.owner = parentDotted ? parent.owner : tag;
          info.prefix = parentDotted ? parent.prefix : std::vector<std::string>{};
          info.prefix.push_back(key);
        }
        int childTag = static_cast<int>(doc_.tables.size());
        doc_.tables.push_back(info);
        child = table(*sub, childTag);
        if (info.style == Style::Header) headerLines_.push_back(info.line);
        if (info.style == Style::Inline) kvs_.push_back(keyValue(*k, child->end));
      } else if (const toml::array* arr = v->as_array(); arr && arr->is_array_of_tables() && !arr->empty() &&
                                                          !arr->front().as_table()->is_inline()) {
        child = std::make_shared<Node>();
        child->kind = Kind::List;
        child->fromSource = true;
        for (auto&& el : *arr) {
          TableInfo info;
          info.style = Style::ArrayElement;
          info.path = doc_.tables[static_cast<size_t>(tag)].path;
          info.path.push_back(key);
          info.headersAllowed = false;
          info.line = el.source().begin.line;
          headerLines_.push_back(info.line);
          int childTag = static_cast<int>(doc_.tables.size());
          doc_.tables.push_back(info);
          child->items.push_back(table(*el.as_table(), childTag));
        }
      } else {
        child = value(*v);
        kvs_.push_back(keyValue(*k, child->end));
      }
      if (child->end != npos) innerEnd = std::max(innerEnd, child->end);
      // A dotted table has no span, so the end of its last value comes from dottedEnd_. In { a.b =
      // 1 } this puts a new key after the 1.
      if (child->isMap() && child->tag >= 0 && doc_.tables[static_cast<size_t>(child->tag)].style == Style::Dotted)
        innerEnd = std::max(innerEnd, dottedEnd_[child->tag]);
      child->keyBegin = offset(k->source().begin);
      child->keyEnd = offset(k->source().end);
      n->members.emplace_back(std::move(key), std::move(child));
    }
    // Looked up only now because the recursion above adds to tables and may move its elements; a
    // reference taken before the loop could dangle.
    TableInfo& info = doc_.tables[static_cast<size_t>(tag)];
    if (info.style == Style::Dotted) dottedEnd_[tag] = innerEnd;
    if (info.style == Style::Inline) {
      info.hasMembers = !entries.empty();
      info.insertAt = info.hasMembers && innerEnd > 0 ? innerEnd : n->begin + 1;
    }
    return n;
  }

  NodePtr value(const toml::node& v) {
    auto n = std::make_shared<Node>();
    n->fromSource = true;
    n->begin = offset(v.source().begin);
    n->end = offset(v.source().end);
    if (const toml::array* arr = v.as_array()) {
      n->kind = Kind::List;
      for (auto&& el : *arr) {
        if (const toml::table* t = el.as_table()) {
          TableInfo info;
          info.style = Style::Inline;
          info.headersAllowed = false;
          int tag = static_cast<int>(doc_.tables.size());
          doc_.tables.push_back(info);
          n->items.push_back(table(*t, tag));
        } else {
          n->items.push_back(value(el));
        }
      }
      return n;
    }
    if (auto s = v.as_string()) {
      n->kind = Kind::String;
      n->text = s->get();
    } else if (auto i = v.as_integer()) {
      n->kind = Kind::Integer;
      // The text is the decimal form, so 0x10 is held as 16. The file keeps its own spelling until
      // the value is changed.
      n->text = std::to_string(i->get());
    } else if (auto f = v.as_floating_point()) {
      n->kind = Kind::Float;
      n->text = FormatFloat(f->get());
    } else if (auto b = v.as_boolean()) {
      n->kind = Kind::Bool;
      n->text = b->get() ? "true" : "false";
    } else {
      n->kind = Kind::DateTime;
      std::ostringstream out;
      if (auto d = v.as_date()) out << d->get();
      else if (auto t = v.as_time()) out << t->get();
      else if (auto dt = v.as_date_time()) out << dt->get();
      n->text = out.str();
    }
    return n;
  }

  // Where each section's new keys go: after the line of its last key.
  void finishSections() {
    std::sort(headerLines_.begin(), headerLines_.end());
    std::stable_sort(kvs_.begin(), kvs_.end(), [](const KeyValue& a, const KeyValue& b) { return a.line < b.line; });
    for (auto& t : doc_.tables) {
      if (t.style != Style::Root && t.style != Style::Header && t.style != Style::ArrayElement) continue;
      size_t first = t.line;
      auto next = std::upper_bound(headerLines_.begin(), headerLines_.end(), first);
      size_t limit = next == headerLines_.end() ? static_cast<size_t>(-1) : *next;
      const KeyValue* last = nullptr;
      auto from = std::lower_bound(kvs_.begin(), kvs_.end(), t.style == Style::Root ? first : first + 1,
                                   [](const KeyValue& kv, size_t line) { return kv.line < line; });
      // Keys inside inline tables are recorded as well; the largest valueEnd picks the outer key.
      // In a = { b = 1 } the end of b lies before the closing brace, that of a after it.
      for (auto kv = from; kv != kvs_.end() && kv->line < limit; ++kv)
        if (last == nullptr || kv->valueEnd > last->valueEnd) last = &*kv;
      size_t start;
      if (last != nullptr) {
        start = last->valueEnd;
        size_t p = last->lineStart;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
        t.indent = std::string(text_.substr(last->lineStart, p - last->lineStart));
      } else if (t.style == Style::Root) {
        // A root without keys inserts at the very start, since a line after the first header would
        // belong to that section.
        t.insertAt = 0;
        continue;
      } else {
        start = lineStarts_[std::min<size_t>(first, lineStarts_.size()) - 1];
      }
      size_t nl = text_.find('\n', start);
      t.insertAt = nl == std::string_view::npos ? text_.size() : nl + 1;
    }
  }

  std::string_view text_;
  TomlDocument& doc_;
  std::vector<size_t> lineStarts_;
  std::vector<size_t> headerLines_;
  std::vector<KeyValue> kvs_;
  std::map<int, size_t> dottedEnd_;
};

}  // namespace

Result<std::shared_ptr<Document>> ParseTOML(std::string_view text) {
  auto doc = std::make_shared<TomlDocument>();
  doc->source = std::string(text);
  toml::table parsed;
  try {
    // The copy in doc is parsed, not the argument, so that positions, edits and the converter's
    // view refer to the same bytes.
    parsed = toml::parse(doc->source);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    return fail(format("toml: line %d, column %d: %s", b.line, b.column, std::string(e.description())));
  }
  if (doc->source.find("\r\n") != std::string::npos) doc->eol = "\r\n";
  Converter c(doc->source, *doc);
  doc->root = c.convertRoot(parsed);
  return std::shared_ptr<Document>(doc);
}

}  // namespace korvatine::query
