/*
 * Answers questions about a parsed node tree and about the source text around it, using the byte
 * offsets stored in the nodes. Line lookups are the base for the comment scans, and the searches
 * for ":" and "-" are the base for finding where a node's text ends. ItemDashes and ContentEnd
 * call each other, going one level deeper each time. Anchors and Parents keep pointers into the
 * tree, so it must outlive them and must not be changed meanwhile.
 */
#include "lib/yamlpath/node.hpp"

#include <optional>

namespace korvatine::yamlpath {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// The tag decides before the text does: a scalar with another tag is not null even when it reads
// "null", and neither is a quoted one. An alias gives false, so resolve it first.
bool IsNull(const yaml::Node& node) {
  if (node.kind != yaml::NodeKind::Scalar) return false;
  if (node.tag == std::string(kCoreTag) + "null") return true;
  if (!node.tag.empty() || node.style != yaml::Style::Plain) return false;
  return yaml::ResolvePlainScalar(node.value).is_null();
}

std::string TypeName(const yaml::Node& node) {
  switch (node.kind) {
    case yaml::NodeKind::Mapping: return "mapping";
    case yaml::NodeKind::Sequence: return "sequence";
    case yaml::NodeKind::Alias: return "alias";
    case yaml::NodeKind::Scalar: break;
  }
  if (IsNull(node)) return "null";
  Value v;
  // A core tag settles the type without a look at the text, so "!!int two" is named "integer".
  // Core tags not listed here, and tags of other kinds, give "string".
  if (node.tag.starts_with(kCoreTag)) {
    std::string_view t = std::string_view(node.tag).substr(kCoreTag.size());
    if (t == "int") return "integer";
    if (t == "float") return "float";
    if (t == "bool") return "boolean";
    return "string";
  }
  if (!node.tag.empty() || node.style != yaml::Style::Plain) return "string";
  v = yaml::ResolvePlainScalar(node.value);
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number_float()) return "float";
  return "string";
}

Anchors::Anchors(const yaml::Node& root) { collect(root); }

// A node is added before its children and these in document order, so the list kept for a reused
// anchor name is ordered by position. Resolve depends on that.
void Anchors::collect(const yaml::Node& n) {
  if (!n.anchor.empty() && n.kind != yaml::NodeKind::Alias) defined_[n.anchor].push_back(&n);
  for (const auto& item : n.items) collect(item);
  for (const auto& p : n.pairs) {
    collect(p.key);
    collect(p.value);
  }
}

// Takes the last definition that starts before the alias. With "&a" at offsets 0 and 20, an alias
// at 10 gets the first and one at 30 the second. Aliases are not collected, so the result is not
// itself an alias.
const yaml::Node* Anchors::Resolve(const yaml::Node& node) const {
  if (node.kind != yaml::NodeKind::Alias) return &node;
  auto it = defined_.find(node.value);
  if (it == defined_.end()) return nullptr;
  const yaml::Node* found = nullptr;
  for (const yaml::Node* d : it->second)
    if (d->start < node.start) found = d;
  return found;
}

namespace {
void parents(const yaml::Node& n, std::map<const yaml::Node*, const yaml::Node*>& out) {
  for (const auto& item : n.items) {
    out[&item] = &n;
    parents(item, out);
  }
  for (const auto& p : n.pairs) {
    out[&p.key] = &n;
    out[&p.value] = &n;
    parents(p.key, out);
    parents(p.value, out);
  }
}
}  // namespace

// The root gets no entry of its own, which is where a climb through the map ends.
std::map<const yaml::Node*, const yaml::Node*> Parents(const yaml::Node& root) {
  std::map<const yaml::Node*, const yaml::Node*> out;
  parents(root, out);
  return out;
}

size_t LineEnd(std::string_view src, size_t pos) {
  size_t nl = src.find_first_of("\r\n", pos);
  return nl == std::string_view::npos ? src.size() : nl;
}

// The search begins one byte before `pos`, so an offset on a "\n" belongs to the line it ends: in
// "ab\ncd", 2 gives 0 and 3 gives 3.
size_t LineStart(std::string_view src, size_t pos) {
  pos = std::min(pos, src.size());
  if (pos == 0) return 0;
  size_t nl = src.find_last_of("\r\n", pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// For "a: 1\n\n# x\n\nb: 2" with from = 4 and to = 11, the break at 4 ends a line with text and is
// not counted, the one at 5 is. The comment at 6 therefore has one blank line before it, and
// `blankLinesAfter` becomes 1 through the break at 10.
std::vector<Comment> CommentsBetween(std::string_view src, size_t from, size_t to, int* blankLinesAfter) {
  std::vector<Comment> out;
  to = std::min(to, src.size());
  // Whether the line being read has shown nothing but blanks so far; the
  // part of the first line before `from` counts.
  bool lineEmpty = true;
  for (size_t i = LineStart(src, from); i < from; ++i)
    if (!isBlank(src[i]) && src[i] != '\r') lineEmpty = false;
  int blanks = 0;
  size_t i = from;
  while (i < to) {
    char c = src[i];
    // In "\r\n" the "\r" is passed over and the "\n" counts, so the pair is one line end; a "\r"
    // alone is one too.
    if (c == '\n' || (c == '\r' && (i + 1 >= src.size() || src[i + 1] != '\n'))) {
      if (lineEmpty) ++blanks;
      lineEmpty = true;
      ++i;
      continue;
    }
    if (c == '#' && (i == 0 || isBlank(src[i - 1]) || src[i - 1] == '\n' || src[i - 1] == '\r')) {
      Comment cm;
      cm.start = i;
      cm.end = std::min(LineEnd(src, i), to);
      size_t ls = LineStart(src, i);
      cm.column = static_cast<int>(i - ls);
      size_t s = i;
      while (s > ls && isBlank(src[s - 1])) --s;
      cm.spaceStart = s;
      cm.ownLine = s == ls;
      cm.blankLinesBefore = blanks;
      // Trailing blanks of a comment line are no part of it.
      size_t e = cm.end;
      while (e > cm.start && (isBlank(src[e - 1]) || src[e - 1] == '\r')) --e;
      cm.end = e;
      out.push_back(cm);
      // Starting again from zero makes each comment count just the empty lines since the previous
      // one. The comment's own line is marked as not empty below, so its break adds none.
      blanks = 0;
      i = std::min(LineEnd(src, i), to);
      lineEmpty = false;
      continue;
    }
    if (!isBlank(c) && c != '\r') lineEmpty = false;
    ++i;
  }
  if (blankLinesAfter != nullptr) *blankLinesAfter = blanks;
  return out;
}

std::optional<Comment> TrailingComment(std::string_view src, size_t pos) {
  size_t i = pos;
  while (i < src.size() && isBlank(src[i])) ++i;
  if (i >= src.size() || src[i] != '#') return std::nullopt;
  if (i > 0 && !isBlank(src[i - 1]) && !isBreak(src[i - 1])) return std::nullopt;
  Comment c;
  c.start = i;
  // The blanks are counted from `pos`, not from the end of the text before it as in
  // CommentsBetween.
  c.spaceStart = pos;
  c.end = LineEnd(src, i);
  while (c.end > c.start && isBlank(src[c.end - 1])) --c.end;
  c.column = static_cast<int>(i - LineStart(src, i));
  c.ownLine = pos == LineStart(src, pos);
  return c;
}

// Quotes mean nothing to this scan, so `from` must lie outside scalar text. A "-" counts when a
// blank, a line break or the end of the text follows, which passes over "-1"; a ":" is taken
// whatever follows.
size_t FindIndicator(std::string_view src, size_t from, char indicator) {
  for (size_t i = from; i < src.size(); ++i) {
    char c = src[i];
    if (c == '#' && (i == 0 || isBlank(src[i - 1]) || isBreak(src[i - 1]))) {
      i = LineEnd(src, i);
      continue;
    }
    if (c != indicator) continue;
    if (indicator == '-') {
      char next = i + 1 < src.size() ? src[i + 1] : '\n';
      if (next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    }
    return i;
  }
  return std::string_view::npos;
}

bool IsEmptyScalar(const yaml::Node& n) { return n.isScalar() && n.start == n.end; }

size_t ColonAfter(std::string_view src, const yaml::Node& key) {
  size_t c = ValueIndicator(src, key);
  return c == std::string_view::npos ? key.end : c;
}

// Each search starts where the previous item ended, so dashes inside nested items are not met. In
// "- a\n-\n- c\n" the results are 0, 4 and 6: the omitted second item is passed by stepping over
// its dash.
std::vector<size_t> ItemDashes(std::string_view src, const yaml::Node& sequence) {
  std::vector<size_t> out;
  size_t pos = sequence.start;
  for (const auto& item : sequence.items) {
    size_t d = FindIndicator(src, pos, '-');
    // A dash found behind the start of an item can't be its own. The place two bytes before the
    // item, as in "- x", is used instead, or 0 near the start of the text.
    if (d == std::string_view::npos || (!IsEmptyScalar(item) && d > item.start)) d = item.start >= 2 ? item.start - 2 : 0;
    out.push_back(d);
    pos = IsEmptyScalar(item) ? d + 1 : ContentEnd(src, item);
  }
  return out;
}

// Follows the last child down through block collections. A flow collection ends at its own
// bracket, so its `end` is used as it is.
size_t ContentEnd(std::string_view src, const yaml::Node& node) {
  if (node.style != yaml::Style::Flow) {
    if (node.isMapping() && !node.pairs.empty()) {
      const auto& last = node.pairs.back();
      if (IsEmptyScalar(last.value)) return ColonAfter(src, last.key) + 1;
      return ContentEnd(src, last.value);
    }
    if (node.isSequence() && !node.items.empty()) {
      if (IsEmptyScalar(node.items.back())) return ItemDashes(src, node).back() + 1;
      return ContentEnd(src, node.items.back());
    }
  }
  if (node.isScalar() && (node.style == yaml::Style::Literal || node.style == yaml::Style::Folded)) {
    // Walks back over breaks and blanks to the last content byte, then forward to the end of that
    // line, so blanks that trail the last content line still belong to the scalar.
    size_t e = node.end;
    while (e > node.start && (src[e - 1] == '\n' || src[e - 1] == '\r' || isBlank(src[e - 1]))) --e;
    return LineEnd(src, e > node.start ? e - 1 : node.start);
  }
  return node.end;
}

std::string_view LineBreak(std::string_view src) {
  size_t nl = src.find_first_of("\r\n");
  if (nl == std::string_view::npos || src[nl] == '\n') return "\n";
  return nl + 1 < src.size() && src[nl + 1] == '\n' ? "\r\n" : "\r";
}

// The first other character stops the search. In "? a\nb: 1" the key "a" gives npos, where
// FindIndicator would have run on to the colon of "b".
size_t ValueIndicator(std::string_view src, const yaml::Node& key) {
  for (size_t i = std::min(key.end, src.size()); i < src.size(); ++i) {
    char c = src[i];
    if (isBlank(c) || isBreak(c)) continue;
    if (c == '#' && (i == 0 || isBlank(src[i - 1]) || isBreak(src[i - 1]))) {
      i = LineEnd(src, i);
      if (i == src.size()) break;
      continue;
    }
    return c == ':' ? i : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace korvatine::yamlpath
