#include "lib/yaml/yaml.hpp"

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "lib/format/format.hpp"

namespace korvatine::yaml {

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

std::string tokenText(fy_token* t) {
  if (t == nullptr) return "";
  size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  return s ? std::string(s, len) : std::string();
}

Style scalarStyle(fy_node_style s) {
  switch (s) {
    case FYNS_SINGLE_QUOTED: return Style::SingleQuoted;
    case FYNS_DOUBLE_QUOTED: return Style::DoubleQuoted;
    case FYNS_LITERAL: return Style::Literal;
    case FYNS_FOLDED: return Style::Folded;
    default: return Style::Plain;
  }
}

// Builds node trees from the parser's events.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  Status run() {
    fy_diag_cfg dc;
    fy_diag_cfg_default(&dc);
    dc.fp = nullptr;
    dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&dc), fy_diag_destroy);
    if (!diag) return fail("yaml: cannot create the parser");
    fy_diag_set_collect_errors(diag.get(), true);
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_COLLECT_DIAG |
                                                FYPCF_JSON_NONE);
    cfg.diag = diag.get();
    std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&cfg), fy_parser_destroy);
    if (!parser) return fail("yaml: cannot create the parser");
    // An empty string pointer is refused by the parser; any valid pointer does.
    static const char kEmpty[] = "";
    if (fy_parser_set_string(parser.get(), text_.empty() ? kEmpty : text_.data(), text_.size()) != 0)
      return fail("yaml: cannot read the input");
    while (fy_event* e = fy_parser_parse(parser.get())) {
      Status st = handle(e);
      fy_parser_event_free(parser.get(), e);
      if (!st) return st;
    }
    if (fy_parser_get_stream_error(parser.get())) {
      void* it = nullptr;
      if (fy_diag_error* de = fy_diag_errors_iterate(diag.get(), &it))
        return fail(format("yaml: line %d: %s", de->line + 1, de->msg ? de->msg : "syntax error"));
      return fail("yaml: syntax error");
    }
    return {};
  }

  std::vector<Document> documents;

 private:
  struct Frame {
    Node node;
    bool haveKey = false;
    Node key;
    std::map<std::string, int> keyLines;  // scalar keys seen, with their lines
  };

  std::pair<size_t, size_t> marks(fy_event* e, bool& ok) {
    const fy_mark* s = fy_event_start_mark(e);
    const fy_mark* en = fy_event_end_mark(e);
    ok = s != nullptr && en != nullptr;
    if (!ok) return {lastEnd_, lastEnd_};
    return {s->input_pos, en->input_pos};
  }

  void position(Node& n, size_t offset) {
    if (lineStarts_.empty()) {
      lineStarts_.push_back(0);
      for (size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    }
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    size_t line = static_cast<size_t>(it - lineStarts_.begin()) - 1;
    n.line = static_cast<int>(line);
    n.column = static_cast<int>(offset - lineStarts_[line]);
  }

  // The "|" or ">" that opens a block scalar whose content starts at `content`.
  size_t blockIndicator(size_t content) const {
    bool comment = false;
    size_t found = content;
    for (size_t i = lastEnd_; i < content && i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '\n') comment = false;
      else if (comment) continue;
      else if (c == '#' && (i == 0 || text_[i - 1] == ' ' || text_[i - 1] == '\t' || text_[i - 1] == '\n')) comment = true;
      else if (c == '|' || c == '>') {
        found = i;
        break;
      }
    }
    return found;
  }

  Status handle(fy_event* e) {
    bool ok = false;
    switch (e->type) {
      case FYET_DOCUMENT_START: {
        Document d;
        auto [s, en] = marks(e, ok);
        d.explicitStart = !e->document_start.implicit && ok;
        d.start = ok ? s : lastEnd_;
        if (ok) lastEnd_ = en;
        documents.push_back(std::move(d));
        haveRoot_ = false;
        return {};
      }
      case FYET_DOCUMENT_END: {
        Document& d = documents.back();
        if (!haveRoot_) {
          d.root.start = d.root.end = d.root.valueStart = d.root.valueEnd = lastEnd_;
          position(d.root, lastEnd_);
        }
        if (!d.explicitStart) d.start = d.root.start;
        d.end = d.root.end;
        auto [s, en] = marks(e, ok);
        if (ok) lastEnd_ = std::max(lastEnd_, en);
        return {};
      }
      case FYET_SCALAR: {
        Node n;
        n.kind = NodeKind::Scalar;
        n.style = scalarStyle(fy_event_get_node_style(e));
        n.value = tokenText(e->scalar.value);
        n.tag = tokenText(e->scalar.tag);
        n.anchor = tokenText(e->scalar.anchor);
        auto [s, en] = marks(e, ok);
        n.valueStart = s;
        n.valueEnd = en;
        n.start = s;
        n.end = en;
        if (ok) {
          if ((n.style == Style::SingleQuoted || n.style == Style::DoubleQuoted) && s > 0 && en < text_.size()) {
            n.start = s - 1;
            n.end = en + 1;
          } else if (n.style == Style::Literal || n.style == Style::Folded) {
            n.start = blockIndicator(s);
          }
          lastEnd_ = n.end;
        }
        position(n, n.start);
        return add(std::move(n));
      }
      case FYET_ALIAS: {
        Node n;
        n.kind = NodeKind::Alias;
        n.value = tokenText(e->alias.anchor);
        auto [s, en] = marks(e, ok);
        n.start = n.valueStart = s > 0 && ok ? s - 1 : s;
        n.end = n.valueEnd = en;
        if (ok) lastEnd_ = en;
        position(n, n.start);
        return add(std::move(n));
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        Frame f;
        bool mapping = e->type == FYET_MAPPING_START;
        f.node.kind = mapping ? NodeKind::Mapping : NodeKind::Sequence;
        f.node.style = fy_event_get_node_style(e) == FYNS_FLOW ? Style::Flow : Style::Block;
        f.node.tag = tokenText(mapping ? e->mapping_start.tag : e->sequence_start.tag);
        f.node.anchor = tokenText(mapping ? e->mapping_start.anchor : e->sequence_start.anchor);
        auto [s, en] = marks(e, ok);
        f.node.start = s;
        f.node.end = ok ? en : s;
        if (ok) lastEnd_ = en;
        position(f.node, s);
        stack_.push_back(std::move(f));
        return {};
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Node& n = f.node;
        auto [s, en] = marks(e, ok);
        const Node* first = nullptr;
        const Node* last = nullptr;
        if (n.kind == NodeKind::Sequence && !n.items.empty()) first = &n.items.front(), last = &n.items.back();
        if (n.kind == NodeKind::Mapping && !n.pairs.empty()) first = &n.pairs.front().key, last = &n.pairs.back().value;
        if (n.style == Style::Flow) {
          if (ok) n.end = en, lastEnd_ = en;
        } else if (last != nullptr) {
          // A block collection ends where its last entry does; its start is its first entry.
          n.end = last->end;
          if (first->start < n.start || n.kind == NodeKind::Mapping) {
            n.start = std::min(n.start, first->start);
            position(n, n.start);
          }
        }
        n.valueStart = n.start;
        n.valueEnd = n.end;
        return add(std::move(n));
      }
      default:
        return {};
    }
  }

  Status add(Node n) {
    if (stack_.empty()) {
      documents.back().root = std::move(n);
      haveRoot_ = true;
      return {};
    }
    Frame& f = stack_.back();
    if (f.node.kind == NodeKind::Sequence) {
      f.node.items.push_back(std::move(n));
      return {};
    }
    if (!f.haveKey) {
      if (n.kind == NodeKind::Scalar && !(n.value == "<<" && n.style == Style::Plain && n.tag.empty())) {
        auto [it, inserted] = f.keyLines.emplace(n.value, n.line);
        if (!inserted)
          return fail(format("yaml: line %d: mapping key %q already defined at line %d", n.line + 1, n.value,
                             it->second + 1));
      }
      f.key = std::move(n);
      f.haveKey = true;
      return {};
    }
    f.node.pairs.push_back(Pair{std::move(f.key), std::move(n)});
    f.key = Node{};
    f.haveKey = false;
    return {};
  }

  std::string_view text_;
  std::vector<Frame> stack_;
  bool haveRoot_ = false;
  size_t lastEnd_ = 0;
  std::vector<size_t> lineStarts_;  // offset of every line's first byte
};

// ------------------------------------------------------------- core schema

bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  size_t fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

Value integerValue(std::string_view digits, int base, bool negative, std::string_view whole) {
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && p == digits.data() + digits.size()) {
    if (!negative) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return u;
    }
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return static_cast<std::int64_t>(0 - u);
  }
  // Beyond 64 bits: the nearest float, as Go's YAML reader gives.
  if (base == 10) return std::strtod(std::string(whole).c_str(), nullptr);
  double d = 0;
  for (char c : digits) d = d * base + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return negative ? -d : d;
}

std::optional<Value> resolveInt(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allOf(s.substr(2), isOctal)) return integerValue(s.substr(2), 8, false, s);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && allOf(s.substr(2), isHex)) return integerValue(s.substr(2), 16, false, s);
  std::string_view d = s;
  bool negative = false;
  if (!d.empty() && (d[0] == '-' || d[0] == '+')) {
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  if (allOf(d, isDigit)) return integerValue(d, 10, negative, s);
  return std::nullopt;
}

std::optional<Value> resolveFloat(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF")
    return std::numeric_limits<double>::infinity();
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (isCoreFloat(s)) return std::strtod(std::string(s).c_str(), nullptr);
  return std::nullopt;
}

std::optional<Value> resolveBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool isNull(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Converts nodes to Values, resolving anchors as it meets them in document order.
class Converter {
 public:
  explicit Converter(std::map<std::string, std::string>* texts = nullptr) : texts_(texts) {}

  Result<Value> convert(const Node& n, const std::string& path = "") {
    size_t before = total_;
    Result<Value> v = convertNode(n, path);
    if (v && texts_ != nullptr && n.kind == NodeKind::Scalar && n.style == Style::Plain && n.tag.empty() &&
        (v->is_number() || v->is_boolean()))
      (*texts_)[path] = n.value;
    if (!v) return v;
    if (!n.anchor.empty()) anchors_[n.anchor] = Anchored{*v, total_ - before};
    return v;
  }

 private:
  struct Anchored {
    Value value;
    size_t size;  // values it stands for
  };

  // Aliases copy whole subtrees. Far more copied values than written ones
  // is excessive aliasing (a "billion laughs" document), not data.
  static constexpr size_t kAliasAllowance = 1'000'000;
  static constexpr size_t kAliasRatio = 10;

  Result<Value> scalar(const Node& n) {
    std::string_view tag = n.tag;
    if (tag.starts_with(kTagPrefix)) {
      std::string_view t = tag.substr(kTagPrefix.size());
      if (t == "str") return Value(n.value);
      if (t == "null") return Value(nullptr);
      if (t == "bool") {
        if (auto b = resolveBool(n.value)) return *b;
        return fail(format("yaml: line %d: cannot decode %q as a !!bool", n.line + 1, n.value));
      }
      if (t == "int") {
        if (auto i = resolveInt(n.value)) return *i;
        return fail(format("yaml: line %d: cannot decode %q as an !!int", n.line + 1, n.value));
      }
      if (t == "float") {
        if (auto f = resolveFloat(n.value)) return *f;
        if (auto i = resolveInt(n.value)) return i->get<double>();
        return fail(format("yaml: line %d: cannot decode %q as a !!float", n.line + 1, n.value));
      }
      return Value(n.value);
    }
    if (tag == "!" || n.style != Style::Plain) return Value(n.value);
    return ResolvePlainScalar(n.value);
  }

  Result<Value> convertNode(const Node& n, const std::string& path) {
    ++total_;
    ++written_;
    switch (n.kind) {
      case NodeKind::Scalar: return scalar(n);
      case NodeKind::Alias: {
        auto it = anchors_.find(n.value);
        if (it == anchors_.end()) return fail(format("yaml: line %d: unknown anchor '%s' referenced", n.line + 1, n.value));
        total_ += it->second.size;
        copied_ += it->second.size;
        if (copied_ > kAliasAllowance && copied_ > kAliasRatio * written_)
          return fail("yaml: document contains excessive aliasing");
        return it->second.value;
      }
      case NodeKind::Sequence: {
        Value a = Value::array();
        for (const auto& item : n.items) {
          auto v = convert(item, texts_ ? path + "/" + std::to_string(a.size()) : "");
          if (!v) return v;
          a.push_back(std::move(*v));
        }
        return a;
      }
      case NodeKind::Mapping: return mapping(n, path);
    }
    return Value();
  }

  static bool isMergeKey(const Node& k) {
    return k.kind == NodeKind::Scalar && k.value == "<<" &&
           ((k.style == Style::Plain && k.tag.empty()) || k.tag == "tag:yaml.org,2002:merge");
  }

  Result<std::string> keyText(const Node& k) {
    auto v = convert(k);
    if (!v) return fail(v.error());
    if (v->is_string()) return v->get<std::string>();
    if (v->is_structured()) return v->dump();
    return formatValue(*v);
  }

  Result<Value> mapping(const Node& n, const std::string& path) {
    // Explicit keys win over merged ones whatever their order; among merged
    // maps the first one to bring a key wins. Members are appended straight
    // to the object (its own insertion looks for the key first, which turns
    // large mappings quadratic); `index` keeps the keys unique.
    Value o = Value::object();
    auto& members = o.get_ref<Value::object_t&>();
    std::unordered_map<std::string, size_t> index;
    for (const auto& p : n.pairs) {
      if (!isMergeKey(p.key)) {
        auto k = keyText(p.key);
        if (!k) return fail(k.error());
        auto v = convert(p.value, texts_ ? path + "/" + *k : "");
        if (!v) return v;
        auto [it, inserted] = index.emplace(*k, members.size());
        if (inserted) {
          members.emplace_back(*k, std::move(*v));
        } else {
          // Only a merged key, or a key spelled two ways ("1" and 1), gets here.
          (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(*v);
        }
        continue;
      }
      auto mv = convert(p.value);
      if (!mv) return mv;
      std::vector<const Value*> sources;
      bool ok = mv->is_object() || mv->is_array();
      if (mv->is_object()) sources.push_back(&*mv);
      else if (mv->is_array())
        for (const auto& x : *mv) {
          if (!x.is_object()) ok = false;
          sources.push_back(&x);
        }
      if (!ok)
        return fail(format("yaml: line %d: map merge requires map or sequence of maps as the value", p.value.line + 1));
      for (const Value* src : sources)
        for (auto it = src->begin(); it != src->end(); ++it)
          if (index.emplace(it.key(), members.size()).second) members.emplace_back(it.key(), it.value());
    }
    return o;
  }

  std::map<std::string, std::string>* texts_;
  std::map<std::string, Anchored> anchors_;
  size_t total_ = 0;    // values made, copies included
  size_t written_ = 0;  // nodes in the text
  size_t copied_ = 0;   // values made by copying aliases
};

}  // namespace

const Node* Node::find(std::string_view key) const {
  if (kind != NodeKind::Mapping) return nullptr;
  for (const auto& p : pairs)
    if (p.key.kind == NodeKind::Scalar && p.key.value == key) return &p.value;
  return nullptr;
}

Node* Node::find(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->find(key));
}

Value ResolvePlainScalar(std::string_view s) {
  if (isNull(s)) return nullptr;
  if (auto b = resolveBool(s)) return *b;
  if (auto i = resolveInt(s)) return *i;
  if (auto f = resolveFloat(s)) return *f;
  return std::string(s);
}

Result<std::vector<Document>> Parse(std::string_view text) {
  Builder b(text);
  if (auto st = b.run(); !st) return fail(st.error());
  return std::move(b.documents);
}

Result<Value> ToValue(const Node& node) {
  Converter c;
  return c.convert(node);
}

Result<Value> ToValue(const Node& node, std::map<std::string, std::string>& texts) {
  Converter c(&texts);
  return c.convert(node);
}

Result<std::vector<Value>> DecodeAll(std::string_view text) {
  auto docs = Parse(text);
  if (!docs) return fail(docs.error());
  std::vector<Value> out;
  out.reserve(docs->size());
  for (const auto& d : *docs) {
    auto v = ToValue(d.root);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Value> Decode(std::string_view text) {
  auto all = DecodeAll(text);
  if (!all) return fail(all.error());
  if (all->empty()) return Value();
  return std::move(all->front());
}

}  // namespace korvatine::yaml
