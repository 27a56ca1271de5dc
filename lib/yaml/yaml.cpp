#include "lib/yaml/yaml.hpp"

#include "lib/yaml/internal.hpp"

#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "lib/format/format.hpp"

namespace korvatine::yaml {

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// libyaml counts its marks in characters; edits splice bytes. Marks come
// mostly in order, so one cursor walked forward or back maps them cheaply.
class Offsets {
 public:
  Offsets(std::string_view text, size_t base) : text_(text), base_(base) {
    ascii_ = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  size_t byteOf(size_t index) { return base_ + charToByte(index); }

 private:
  size_t charToByte(size_t index) {
    if (ascii_) return std::min(index, text_.size());
    while (char_ < index && byte_ < text_.size()) {
      ++byte_;
      while (byte_ < text_.size() && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) ++byte_;
      ++char_;
    }
    while (char_ > index && byte_ > 0) {
      --byte_;
      while (byte_ > 0 && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) --byte_;
      --char_;
    }
    return byte_;
  }

  std::string_view text_;
  size_t base_;
  bool ascii_ = true;
  size_t char_ = 0;
  size_t byte_ = 0;
};

std::string eventText(const yaml_char_t* s) { return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s)); }

Style scalarStyle(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

bool isBreak(char c) { return c == '\n' || c == '\r'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || isBreak(c); }

struct ParserFree {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};

struct EventFree {
  yaml_event_t* e;
  ~EventFree() { yaml_event_delete(e); }
};

// Where whole comment lines were left out of the text the scanner reads:
// at offset `at` of that text, after `bytes` bytes and `lines` lines left
// out in all up to here; `minIndent` is the least indentation of this run.
struct CommentCut {
  size_t at = 0;
  size_t bytes = 0;
  int lines = 0;
  int minIndent = 0;
};

struct StrippedText {
  std::string text;
  std::vector<CommentCut> cuts;
};

// Whether the text of a line before `end` closes with a block scalar
// header: "|" or ">" with indicators, after a blank or at the start.
bool headerBefore(std::string_view line, size_t end) {
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  while (end > 0 && (line[end - 1] == '-' || line[end - 1] == '+' || (line[end - 1] >= '0' && line[end - 1] <= '9'))) --end;
  if (end == 0 || (line[end - 1] != '|' && line[end - 1] != '>')) return false;
  return end == 1 || line[end - 2] == ' ' || line[end - 2] == '\t';
}

// Whether a line (without its break) may open a block scalar: its last token
// before any comment is "|" or ">" with indicators. After a header the
// reader takes "#" as a comment even with no blank before it (">#c"), so
// every "#" is tried as the comment's start: taking a line for a header
// wrongly only keeps more comment lines.
bool opensBlockScalar(std::string_view line) {
  if (headerBefore(line, line.size())) return true;
  for (size_t i = line.find('#'); i != std::string_view::npos; i = line.find('#', i + 1))
    if (headerBefore(line, i)) return true;
  return false;
}

// Bounds for the comment lines kept (those deeper than the bound): none
// of them, or all of them.
constexpr int kKeepNone = std::numeric_limits<int>::max();
constexpr int kKeepAll = -1;

// The indentation a block scalar opened on `line` has its content beyond.
// That is the line's own after a key or a sequence entry on it; a header
// standing alone (a tag or an anchor on a line of its own, a document's
// root) may belong to a shallower node, so every comment line after it is
// kept.
int blockScalarBound(std::string_view line, size_t indent) {
  std::string_view rest = line.substr(indent);
  if (rest.starts_with("- ") || rest.find(": ") != std::string_view::npos || rest.find(":\t") != std::string_view::npos)
    return static_cast<int>(indent);
  return kKeepAll;
}

// The text without its whole comment lines (spaces, "#", anything, a line
// feed), or nothing when too little would be left out to matter. Comment
// lines more indented than an opening block scalar's line are kept: they
// may be its content. Whether a line left out was a comment after all is
// checked by the parse (Builder::crossesCut).
std::optional<StrippedText> stripCommentLines(std::string_view text, bool always) {
  if (text.find('\r') != std::string_view::npos || text.find("\xEF\xBB\xBF") != std::string_view::npos) return std::nullopt;
  if (!always && text.size() < 4096) return std::nullopt;
  StrippedText out;
  out.text.reserve(text.size());
  size_t bytes = 0;
  int lines = 0;
  int keepAbove = kKeepNone;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    // A tab leading a line reads differently after a comment line than
    // after the line before it: such a text is parsed whole.
    if (indent < line.size() && line[indent] == '\t' && !out.cuts.empty() && out.cuts.back().at == out.text.size())
      return std::nullopt;
    if (nl == std::string_view::npos) {
      out.text.append(line);
      break;
    }
    // Only lines of printable ASCII: the reader refuses some characters,
    // and a line left out must not take such an error with it.
    bool comment = indent < line.size() && line[indent] == '#' &&
                   std::all_of(line.begin(), line.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
    // The indentation is spaces: only the rest can hold anything but blanks.
    bool blank = true;
    for (size_t k = indent; k < line.size() && blank; ++k) blank = line[k] == ' ' || line[k] == '\t';
    if (comment && !(static_cast<int>(indent) > keepAbove)) {
      bytes += line.size() + 1;
      ++lines;
      if (!out.cuts.empty() && out.cuts.back().at == out.text.size()) {
        out.cuts.back().bytes = bytes;
        out.cuts.back().lines = lines;
        out.cuts.back().minIndent = std::min(out.cuts.back().minIndent, static_cast<int>(indent));
      } else {
        out.cuts.push_back(CommentCut{out.text.size(), bytes, lines, static_cast<int>(indent)});
      }
      pos = nl + 1;
      continue;
    }
    // A line deeper than an open block scalar's is its content, whatever it
    // looks like.
    if (!comment && !blank && !(static_cast<int>(indent) > keepAbove))
      keepAbove = opensBlockScalar(line) ? blockScalarBound(line, indent) : kKeepNone;
    out.text.append(text.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  if (out.cuts.empty() || (!always && bytes < text.size() / 8)) return std::nullopt;
  return out;
}

// Positions read in the stripped text moved back onto the whole text: a
// start counts the lines left out at its offset, an end does not.
class CutMap {
 public:
  explicit CutMap(const std::vector<CommentCut>& cuts) : cuts_(cuts) {}

  // False when a node of no length stands at a cut: it is not known on
  // which side of the comment lines it was.
  bool apply(std::vector<Document>& docs) const {
    std::vector<Node*> todo;
    for (auto& d : docs) {
      if (d.root.start == d.root.end && atCut(d.root.start)) return false;
      d.start = startOf(d.start);
      d.end = endOf(d.end);
      todo.push_back(&d.root);
    }
    while (!todo.empty()) {
      Node* n = todo.back();
      todo.pop_back();
      if (n->start == n->end && atCut(n->start)) return false;
      n->line += linesBefore(n->start, true);
      n->start = startOf(n->start);
      n->end = endOf(n->end);
      n->valueStart = n->valueStart == n->valueEnd ? endOf(n->valueStart) : startOf(n->valueStart);
      n->valueEnd = endOf(n->valueEnd);
      for (auto& item : n->items) todo.push_back(&item);
      for (auto& pair : n->pairs) {
        todo.push_back(&pair.key);
        todo.push_back(&pair.value);
      }
    }
    return true;
  }

 private:
  // The last cut at or before `offset` (strictly before unless `inclusive`).
  const CommentCut* before(size_t offset, bool inclusive) const {
    auto it = inclusive ? std::upper_bound(cuts_.begin(), cuts_.end(), offset,
                                           [](size_t v, const CommentCut& c) { return v < c.at; })
                        : std::lower_bound(cuts_.begin(), cuts_.end(), offset,
                                           [](const CommentCut& c, size_t v) { return c.at < v; });
    return it == cuts_.begin() ? nullptr : &*std::prev(it);
  }
  bool atCut(size_t offset) const {
    const CommentCut* c = before(offset, true);
    return c != nullptr && c->at == offset;
  }
  int linesBefore(size_t offset, bool inclusive) const {
    const CommentCut* c = before(offset, inclusive);
    return c == nullptr ? 0 : c->lines;
  }
  size_t startOf(size_t offset) const {
    const CommentCut* c = before(offset, true);
    return offset + (c == nullptr ? 0 : c->bytes);
  }
  size_t endOf(size_t offset) const {
    const CommentCut* c = before(offset, false);
    return offset + (c == nullptr ? 0 : c->bytes);
  }

  const std::vector<CommentCut>& cuts_;
};

// Builds node trees from the parser's events, with an explicit stack: the
// depth of a document costs heap, never the call stack.
class Builder {
 public:
  Builder(std::string_view text, const std::vector<PathStep>* only, const std::vector<CommentCut>* cuts = nullptr)
      : only_(only),
        text_(text), bom_(text.starts_with(kBOM) ? kBOM.size() : 0), offsets_(text.substr(bom_), bom_), cuts_(cuts) {}

  Status run() {
    stack_.reserve(16);
    std::unique_ptr<yaml_parser_t, ParserFree> parser(new yaml_parser_t);
    if (yaml_parser_initialize(parser.get()) == 0) {
      delete parser.release();
      return fail("yaml: cannot create the parser");
    }
    static const unsigned char kEmpty[] = "";
    // A byte order mark is no character of the text (the scanner would count
    // it as one and see the first line indented).
    std::string_view input = text_.substr(bom_);
    yaml_parser_set_input_string(parser.get(),
                                 input.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    // Offsets are bytes of UTF-8 text: no other encoding is guessed.
    yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
    while (true) {
      yaml_event_t e;
      if (yaml_parser_parse(parser.get(), &e) == 0) return parseError(*parser);
      EventFree guard{&e};
      if (e.type == YAML_STREAM_END_EVENT) break;
      if (auto st = handle(e); !st) return st;
    }
    return {};
  }

  std::vector<Document> documents;

 private:
  // Along a path only the collections on it, and all below its end, are
  // kept whole; the others become summaries.
  enum class Mode { Full, OnPath, Summary };

  struct Frame {
    Node node;
    Mode mode = Mode::Full;
    size_t depth = 0;  // OnPath: the steps matched so far
    bool haveKey = false;
    Node key;
    std::unordered_map<std::string, int> keyLines;  // scalar keys seen, with their lines (see checkKey)
    bool keysIndexed = false;
    size_t count = 0;  // children added
    size_t firstStart = 0, firstEnd = 0, lastEnd = 0;
    std::uint64_t digest = kDigestSeed;
  };

  static constexpr std::uint64_t kDigestSeed = 0xcbf29ce484222325ULL;
  static void mix(std::uint64_t& h, std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
    h = (h ^ 0xff) * 0x100000001b3ULL;  // ends the field
  }
  // What a summary keeps of a node: everything the documents hold, nothing of the layout.
  static std::uint64_t leafDigest(const Node& n) {
    std::uint64_t h = kDigestSeed;
    mix(h, n.kind == NodeKind::Alias ? "*" : "=");
    mix(h, n.value);
    mix(h, n.tag);
    mix(h, n.anchor);
    bool typed = n.kind == NodeKind::Scalar && n.style == Style::Plain && n.tag.empty() &&
                 (n.value == "<<" || !PlainScalarIsText(n.value));
    mix(h, typed ? "t" : "s");
    return h;
  }

  // The mode of a collection that starts now, by where it stands.
  std::pair<Mode, size_t> childMode() const {
    if (only_ == nullptr) return {Mode::Full, 0};
    if (stack_.empty()) return only_->empty() ? std::pair{Mode::Full, size_t{0}} : std::pair{Mode::OnPath, size_t{0}};
    const Frame& p = stack_.back();
    if (p.mode != Mode::OnPath) return {p.mode, 0};
    const PathStep& step = (*only_)[p.depth];
    bool match = false;
    if (p.node.kind == NodeKind::Mapping)
      match = !step.isIndex && p.haveKey && p.key.kind == NodeKind::Scalar && p.key.value == step.key;
    else
      match = step.isIndex && p.count == step.index;
    if (!match) return {Mode::Summary, 0};
    if (p.depth + 1 == only_->size()) return {Mode::Full, 0};
    return {Mode::OnPath, p.depth + 1};
  }

  // The error as Go's YAML reader words it: the line of the context, else of
  // the problem (scanner marks count from 0, parser marks are used as they are).
  static Status parseError(const yaml_parser_t& p) {
    if (p.error == YAML_MEMORY_ERROR) return fail("yaml: out of memory");
    size_t line = 0;
    if (p.context_mark.line != 0) line = p.context_mark.line;
    else if (p.problem_mark.line != 0) line = p.problem_mark.line;
    if (line != 0 && p.error == YAML_SCANNER_ERROR) ++line;
    std::string msg = p.problem != nullptr && *p.problem != 0 ? p.problem : "unknown problem parsing YAML content";
    if (line != 0) return fail(format("yaml: line %d: %s", line, msg));
    return fail("yaml: " + msg);
  }

  void position(Node& n, size_t offset) {
    if (lineStarts_.empty()) {
      lineStarts_.push_back(0);
      if (text_.find('\r') == std::string_view::npos) {
        for (size_t i = text_.find('\n'); i != std::string_view::npos; i = text_.find('\n', i + 1))
          lineStarts_.push_back(i + 1);
      } else {
        for (size_t i = 0; i < text_.size(); ++i)
          if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n')))
            lineStarts_.push_back(i + 1);
      }
    }
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    size_t line = static_cast<size_t>(it - lineStarts_.begin()) - 1;
    n.line = static_cast<int>(line);
    n.column = static_cast<int>(offset - lineStarts_[line]);
  }

  // Past the anchor and tag that start at `at` (and the blanks, line breaks
  // and comments around them): where the node's own text begins.
  size_t skipProperties(size_t at, size_t limit, bool anchor, bool tag) const {
    size_t i = at;
    auto skipGap = [&] {
      while (i < limit) {
        if (isSpace(text_[i])) {
          ++i;
        } else if (text_[i] == '#' && (i == 0 || isSpace(text_[i - 1]))) {
          while (i < limit && !isBreak(text_[i])) ++i;
        } else {
          break;
        }
      }
    };
    for (int n = 0; n < 2 && (anchor || tag); ++n) {
      skipGap();
      if (i >= limit) break;
      bool isAnchor = text_[i] == '&' && anchor;
      bool isTag = text_[i] == '!' && tag;
      if (!isAnchor && !isTag) break;
      (isAnchor ? anchor : tag) = false;
      if (isTag && i + 1 < limit && text_[i + 1] == '<') {
        while (i < limit && text_[i] != '>') ++i;
        if (i < limit) ++i;
      } else {
        while (i < limit && !isSpace(text_[i]) && !(isAnchor && (text_[i] == ',' || text_[i] == ']' || text_[i] == '}' ||
                                                                text_[i] == '[' || text_[i] == '{')))
          ++i;
      }
    }
    if (i < limit) skipGap();
    return std::min(i, limit);
  }

  Status handle(const yaml_event_t& e) {
    size_t s = offsets_.byteOf(e.start_mark.index);
    size_t en = offsets_.byteOf(e.end_mark.index);
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT: {
        Document d;
        d.explicitStart = e.data.document_start.implicit == 0;
        // The marker is the last token of the event; directives come before it.
        d.start = d.explicitStart && en >= 3 ? en - 3 : s;
        documents.push_back(std::move(d));
        haveRoot_ = false;
        lastEnd_ = en;
        return {};
      }
      case YAML_DOCUMENT_END_EVENT: {
        Document& d = documents.back();
        if (!haveRoot_) {
          d.root.start = d.root.end = d.root.valueStart = d.root.valueEnd = lastEnd_;
          position(d.root, lastEnd_);
        }
        if (!d.explicitStart) d.start = d.root.start;
        d.end = d.root.end;
        lastEnd_ = std::max(lastEnd_, en);
        return {};
      }
      case YAML_SCALAR_EVENT: {
        Node n;
        n.kind = NodeKind::Scalar;
        n.style = scalarStyle(e.data.scalar.style);
        n.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n.tag = eventText(e.data.scalar.tag);
        n.anchor = eventText(e.data.scalar.anchor);
        size_t start = s;
        if (!n.anchor.empty() || !n.tag.empty()) start = skipProperties(s, en, !n.anchor.empty(), !n.tag.empty());
        size_t end = std::max(start, en);
        if (n.anchor.empty() && n.tag.empty() && start == end && start > lastEnd_ && !indicatorBetween(lastEnd_, start)) {
          // A value left out with no ":" or "-" before it: the parser places
          // it at the next token, which may be another entry; it stands
          // where the text before it ended.
          start = end = lastEnd_;
        }
        if (n.style == Style::Literal || n.style == Style::Folded) {
          // The scanner stops inside the indentation of the next line: the
          // scalar ends with its last line break.
          size_t b = end;
          while (b > start && (text_[b - 1] == ' ' || text_[b - 1] == '\t')) --b;
          if (b > start && isBreak(text_[b - 1])) end = b;
        }
        n.start = start;
        n.end = end;
        n.valueStart = start;
        n.valueEnd = end;
        if (n.style == Style::SingleQuoted || n.style == Style::DoubleQuoted) {
          if (end - start >= 2) n.valueStart = start + 1, n.valueEnd = end - 1;
        } else if (n.style == Style::Literal || n.style == Style::Folded) {
          size_t h = start;
          while (h < end && !isBreak(text_[h])) ++h;
          if (h < end && text_[h] == '\r' && h + 1 < end && text_[h + 1] == '\n') ++h;
          n.valueStart = std::min(h + 1, end);
        }
        // The caller then parses the whole text.
        if (cuts_ != nullptr && crossesCut(s, std::max(en, end), n))
          return fail("yaml: a left-out comment line was inside a scalar");
        lastEnd_ = std::max(lastEnd_, end);
        position(n, n.start);
        return add(std::move(n));
      }
      case YAML_ALIAS_EVENT: {
        Node n;
        n.kind = NodeKind::Alias;
        n.value = eventText(e.data.alias.anchor);
        n.start = n.valueStart = s;
        n.end = n.valueEnd = en;
        lastEnd_ = std::max(lastEnd_, en);
        position(n, n.start);
        return add(std::move(n));
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool mapping = e.type == YAML_MAPPING_START_EVENT;
        if (stack_.size() >= kMaxDepth) {
          size_t line = e.start_mark.line;
          if (line != 0) return fail(format("yaml: line %d: exceeded max depth of %d", line + 1, kMaxDepth));
          return fail(format("yaml: exceeded max depth of %d", kMaxDepth));
        }
        auto [mode, depth] = childMode();
        // Built in place: a frame is large.
        Frame& f = stack_.emplace_back();
        f.mode = mode;
        f.depth = depth;
        f.node.kind = mapping ? NodeKind::Mapping : NodeKind::Sequence;
        bool flow = mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                            : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        f.node.style = flow ? Style::Flow : Style::Block;
        f.node.tag = eventText(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        f.node.anchor = eventText(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
        size_t start = s;
        if (!f.node.anchor.empty() || !f.node.tag.empty())
          start = skipProperties(s, text_.size(), !f.node.anchor.empty(), !f.node.tag.empty());
        f.node.start = start;
        f.node.end = std::max(start, en);
        lastEnd_ = std::max(lastEnd_, en);
        position(f.node, start);
        if (f.mode == Mode::Summary) {
          f.node.summary = true;
          mix(f.digest, mapping ? "{" : "[");
          mix(f.digest, f.node.tag);
          mix(f.digest, f.node.anchor);
        }
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Node& n = f.node;
        if (n.style == Style::Flow) {
          n.end = std::max(n.start, en);
          lastEnd_ = std::max(lastEnd_, en);
        } else if (f.count > 0) {
          // A block collection ends where its last entry does; a mapping starts at its first key.
          n.end = std::max(f.lastEnd, f.firstEnd);
          if (n.kind == NodeKind::Mapping && f.firstStart > n.start && !IsExplicitKeyAt(n.start)) {
            n.start = f.firstStart;
            position(n, n.start);
          }
        }
        if (f.mode == Mode::Summary) {
          mix(f.digest, "]");
          n.digest = f.digest;
        }
        n.valueStart = n.start;
        n.valueEnd = n.end;
        return add(std::move(n));
      }
      default:
        return {};
    }
  }

  // Whether anything but blanks, line breaks and comments lies in [from, to).
  bool indicatorBetween(size_t from, size_t to) const {
    for (size_t i = from; i < to && i < text_.size(); ++i) {
      if (isSpace(text_[i])) continue;
      if (text_[i] == '#' && (i == 0 || isSpace(text_[i - 1]))) {
        while (i < to && !isBreak(text_[i])) ++i;
        continue;
      }
      return true;
    }
    return false;
  }

  bool IsExplicitKeyAt(size_t at) const { return at < text_.size() && text_[at] == '?'; }

  // Whether a left-out comment line stood inside the scalar `n` read from
  // the event span [s, en]. After a block scalar's last line it did not when
  // it was indented less than the content (it ended the scalar there too).
  bool crossesCut(size_t s, size_t en, const Node& n) const {
    auto it = std::upper_bound(cuts_->begin(), cuts_->end(), s, [](size_t v, const CommentCut& c) { return v < c.at; });
    for (; it != cuts_->end() && it->at <= en; ++it) {
      bool block = n.style == Style::Literal || n.style == Style::Folded;
      if (block && it->at == n.end && it->minIndent < blockContentIndent(n)) continue;
      return true;
    }
    return false;
  }

  // The indentation of a block scalar's first content line; 0 (nothing is
  // less) when the header gives it as a number or there is no content line.
  int blockContentIndent(const Node& n) const {
    for (size_t i = n.start; i < n.valueStart && i < text_.size(); ++i)
      if (text_[i] >= '0' && text_[i] <= '9') return 0;
    size_t i = n.valueStart;
    while (i < n.end) {
      size_t lineStart = i;
      while (i < n.end && text_[i] == ' ') ++i;
      if (i < n.end && !isBreak(text_[i])) return static_cast<int>(i - lineStart);
      while (i < n.end && !isBreak(text_[i])) ++i;
      ++i;
    }
    return 0;
  }

  Status add(Node&& n) {
    if (stack_.empty()) {
      documents.back().root = std::move(n);
      haveRoot_ = true;
      return {};
    }
    Frame& f = stack_.back();
    if (f.count++ == 0) f.firstStart = n.start, f.firstEnd = n.end;
    f.lastEnd = n.end;
    if (f.mode == Mode::Summary) {
      // Only its digest is kept; its keys are still checked.
      std::uint64_t d = n.summary ? n.digest : leafDigest(n);
      f.digest = (f.digest ^ d) * 0x100000001b3ULL;
      mix(f.digest, "");
      if (f.node.kind == NodeKind::Mapping) {
        if (!f.haveKey) {
          if (auto st = checkKey(f, n); !st) return st;
        }
        f.haveKey = !f.haveKey;
      }
      return {};
    }
    if (f.node.kind == NodeKind::Sequence) {
      f.node.items.push_back(std::move(n));
      return {};
    }
    if (!f.haveKey) {
      if (auto st = checkKey(f, n); !st) return st;
      f.key = std::move(n);
      f.haveKey = true;
      return {};
    }
    // Built in place: a node is large. The key left moved from is not read
    // again until the next key replaces it.
    f.node.pairs.emplace_back(std::move(f.key), std::move(n));
    f.haveKey = false;
    return {};
  }

  static bool isUniqueKey(const Node& n) {
    return n.kind == NodeKind::Scalar && !(n.value == "<<" && n.style == Style::Plain && n.tag.empty());
  }

  // A scalar key given twice in one mapping is an error. The keys of a small
  // mapping kept whole are looked up among its pairs; larger ones and
  // summaries keep theirs in `keyLines`.
  static Status checkKey(Frame& f, const Node& n) {
    if (!isUniqueKey(n)) return {};
    auto twice = [&](int line) {
      return fail(format("yaml: line %d: mapping key %q already defined at line %d", n.line + 1, n.value, line + 1));
    };
    if (f.mode != Mode::Summary && !f.keysIndexed) {
      if (f.node.pairs.size() < kKeyIndexFrom) {
        for (const auto& p : f.node.pairs)
          if (isUniqueKey(p.key) && p.key.value == n.value) return twice(p.key.line);
        return {};
      }
      for (const auto& p : f.node.pairs)
        if (isUniqueKey(p.key)) f.keyLines.emplace(p.key.value, p.key.line);
      f.keysIndexed = true;
    }
    auto [it, inserted] = f.keyLines.emplace(n.value, n.line);
    if (!inserted) return twice(it->second);
    return {};
  }

  static constexpr size_t kKeyIndexFrom = 16;

  static constexpr size_t kMaxDepth = 10000;
  static constexpr std::string_view kBOM = "\xEF\xBB\xBF";

  const std::vector<PathStep>* only_;
  std::string_view text_;
  size_t bom_;
  Offsets offsets_;
  std::vector<Frame> stack_;
  bool haveRoot_ = false;
  size_t lastEnd_ = 0;
  std::vector<size_t> lineStarts_;  // offset of every line's first byte
  const std::vector<CommentCut>* cuts_;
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

  // Walks the tree with a stack of its own: a document as deep as the
  // parser allows costs heap, not the call stack.
  Result<Value> convert(const Node& root) {
    std::vector<Frame> stack;
    auto r = open(root, ChildPath{}, stack);
    if (!r) return r;
    if (stack.empty()) return r;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Node& n = *f.node;
      const Node* child = nullptr;
      ChildPath childPath;
      char index[24];
      if (n.kind == NodeKind::Sequence) {
        if (f.next < n.items.size()) {
          child = &n.items[f.next];
          if (texts_) {
            auto [end, ec] = std::to_chars(index, index + sizeof index, f.next);
            childPath = ChildPath{&f.path, std::string_view(index, static_cast<size_t>(end - index))};
          }
        }
      } else if (f.next < n.pairs.size()) {
        const Pair& p = n.pairs[f.next];
        if (f.stage == Stage::Key && isMergeKey(p.key)) f.stage = Stage::Merge;
        if (f.stage == Stage::Key) {
          child = &p.key;
        } else {
          child = &p.value;
          if (texts_ && f.stage == Stage::Value) childPath = ChildPath{&f.path, f.key};
        }
      }
      if (child == nullptr) {
        Frame finished = std::move(stack.back());
        stack.pop_back();
        if (!finished.node->anchor.empty())
          anchors_[finished.node->anchor] = Anchored{finished.value, total_ - finished.before};
        if (stack.empty()) return std::move(finished.value);
        if (auto st = deliver(stack.back(), std::move(finished.value)); !st) return fail(st.error());
        continue;
      }
      bool isKey = n.kind == NodeKind::Mapping && f.stage == Stage::Key;
      size_t depth = stack.size();
      auto v = open(*child, childPath, stack, isKey);
      if (!v) return v;
      if (stack.size() == depth) {
        if (auto st = deliver(stack.back(), std::move(*v)); !st) return fail(st.error());
      }
    }
    return Value();
  }

 private:
  struct Anchored {
    Value value;
    size_t size;  // values it stands for
  };

  enum class Stage { Key, Value, Merge };

  // The source path of a child, made only when it is needed: its parent's
  // path and its own key or index; none (the empty path) without a parent.
  struct ChildPath {
    const std::string* parent = nullptr;
    std::string_view segment;

    std::string text() const {
      if (parent == nullptr) return std::string();
      std::string out;
      out.reserve(parent->size() + 1 + segment.size());
      out += *parent;
      out += '/';
      out += segment;
      return out;
    }
  };

  // Mappings up to this many members find their keys by a look through
  // them; larger ones build a hash index.
  static constexpr size_t kIndexFrom = 16;

  struct Frame {
    const Node* node;
    std::string path;
    size_t before = 0;  // total_ when the node began
    size_t next = 0;    // the item or pair being read
    Stage stage = Stage::Key;
    std::string key;    // the key of the pair being read
    Value value;
    bool indexed = false;
    std::unordered_map<std::string, size_t> index;  // mapping keys, by member position, once indexed
  };

  // Aliases copy whole subtrees. Far more copied values than written ones
  // is excessive aliasing (a "billion laughs" document), not data.
  static constexpr size_t kAliasAllowance = 1'000'000;
  static constexpr size_t kMaxKeyText = 65536;
  static constexpr size_t kAliasRatio = 10;

  // A scalar or alias as its value; a collection is pushed to be read.
  Result<Value> open(const Node& n, const ChildPath& path, std::vector<Frame>& stack, bool isKey = false) {
    size_t before = total_;
    ++total_;
    ++written_;
    if (n.kind == NodeKind::Sequence || n.kind == NodeKind::Mapping) {
      // Made before the push, which may move the frame `path` points into.
      std::string own = texts_ != nullptr ? path.text() : std::string();
      Frame& f = stack.emplace_back();
      f.node = &n;
      f.path = std::move(own);
      f.before = before;
      // Sized up front: growing an object copies its keys.
      if (n.kind == NodeKind::Sequence) {
        f.value = Value::array();
        f.value.get_ref<Value::array_t&>().reserve(n.items.size());
      } else {
        f.value = Value::object();
        f.value.get_ref<Value::object_t&>().reserve(n.pairs.size());
      }
      return Value();
    }
    Result<Value> v;
    if (n.kind == NodeKind::Alias) {
      auto it = anchors_.find(n.value);
      if (it == anchors_.end()) return fail(format("yaml: line %d: unknown anchor '%s' referenced", n.line + 1, n.value));
      total_ += it->second.size;
      copied_ += it->second.size;
      if (copied_ > kAliasAllowance && copied_ > kAliasRatio * written_)
        return fail("yaml: document contains excessive aliasing");
      v = it->second.value;
    } else {
      v = scalar(n);
      if (!v) return v;
      if (texts_ != nullptr && !isKey && n.style == Style::Plain && n.tag.empty() && (v->is_number() || v->is_boolean()))
        (*texts_)[path.text()] = n.value;
    }
    if (!n.anchor.empty()) anchors_[n.anchor] = Anchored{*v, total_ - before};
    return v;
  }

  // Hands the value of a child to the collection being read.
  Status deliver(Frame& f, Value v) {
    const Node& n = *f.node;
    if (n.kind == NodeKind::Sequence) {
      f.value.push_back(std::move(v));
      ++f.next;
      return {};
    }
    auto& members = f.value.get_ref<Value::object_t&>();
    switch (f.stage) {
      case Stage::Key:
        if (v.is_string()) f.key = std::move(v.get_ref<std::string&>());
        else if (v.is_structured()) f.key = v.dump();
        else f.key = formatValue(v);
        // Collections as keys nest their text: each level escapes the one
        // inside, so a short document could ask for gigabytes.
        if (v.is_structured() && f.key.size() > kMaxKeyText)
          return fail(format("yaml: line %d: mapping key longer than %d bytes", n.pairs[f.next].key.line + 1,
                             kMaxKeyText));
        f.stage = Stage::Value;
        return {};
      case Stage::Value: {
        // Explicit keys win over merged ones whatever their order. Members
        // are appended straight to the object (its own insertion looks for
        // the key first, which turns large mappings quadratic); memberOf
        // keeps the keys unique.
        size_t at = memberOf(f, f.key);
        if (at == members.size()) {
          if (f.indexed) f.index.emplace(f.key, at);
          members.emplace_back(std::move(f.key), std::move(v));
        } else {
          (members.begin() + static_cast<std::ptrdiff_t>(at))->second = std::move(v);
        }
        break;
      }
      case Stage::Merge: {
        // Among merged maps the first one to bring a key wins.
        std::vector<const Value*> sources;
        bool ok = v.is_object() || v.is_array();
        if (v.is_object()) sources.push_back(&v);
        else if (v.is_array())
          for (const auto& x : v) {
            if (!x.is_object()) ok = false;
            sources.push_back(&x);
          }
        if (!ok)
          return fail(format("yaml: line %d: map merge requires map or sequence of maps as the value",
                             n.pairs[f.next].value.line + 1));
        for (const Value* src : sources)
          for (auto it = src->begin(); it != src->end(); ++it) {
            size_t at = memberOf(f, it.key());
            if (at != members.size()) continue;
            if (f.indexed) f.index.emplace(it.key(), at);
            members.emplace_back(it.key(), it.value());
          }
        break;
      }
    }
    f.stage = Stage::Key;
    f.key.clear();
    ++f.next;
    return {};
  }

  // The position of member `key` in the mapping being read; the member
  // count when it has none yet.
  static size_t memberOf(Frame& f, const std::string& key) {
    const auto& members = f.value.get_ref<const Value::object_t&>();
    if (!f.indexed && members.size() >= kIndexFrom) {
      size_t i = 0;
      for (const auto& member : members) f.index.emplace(member.first, i++);
      f.indexed = true;
    }
    if (f.indexed) {
      auto it = f.index.find(key);
      return it == f.index.end() ? members.size() : it->second;
    }
    size_t i = 0;
    for (const auto& member : members) {
      if (member.first == key) return i;
      ++i;
    }
    return members.size();
  }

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

  static bool isMergeKey(const Node& k) {
    return k.kind == NodeKind::Scalar && k.value == "<<" &&
           ((k.style == Style::Plain && k.tag.empty()) || k.tag == "tag:yaml.org,2002:merge");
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
  // Numbers start with a digit, a sign or a dot: a letter leaves only text.
  if (std::isalpha(static_cast<unsigned char>(s[0]))) return std::string(s);
  if (auto i = resolveInt(s)) return *i;
  if (auto f = resolveFloat(s)) return *f;
  return std::string(s);
}

bool PlainScalarIsText(std::string_view s) {
  if (isNull(s) || resolveBool(s)) return false;
  // Numbers start with a digit, a sign or a dot: a letter leaves only text.
  if (std::isalpha(static_cast<unsigned char>(s[0]))) return true;
  return ResolvePlainScalar(s).is_string();
}

Result<std::vector<Document>> Parse(std::string_view text) { return Parse(text, ParseOptions{}); }

Result<std::vector<Document>> Parse(std::string_view text, const ParseOptions& options) {
  return ParseLeavingOutComments(text, options, CommentLines::Auto);
}

Result<std::vector<Document>> ParseLeavingOutComments(std::string_view text, const ParseOptions& options,
                                                      CommentLines mode) {
  if (mode != CommentLines::Never) {
    if (auto stripped = stripCommentLines(text, mode == CommentLines::Always)) {
      // Any doubt (an error, a comment line inside a scalar) sends the
      // parse to the whole text, whose errors name the lines as written.
      Builder b(stripped->text, options.only, &stripped->cuts);
      if (b.run() && CutMap(stripped->cuts).apply(b.documents)) return std::move(b.documents);
    }
  }
  Builder b(text, options.only);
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
