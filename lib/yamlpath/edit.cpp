/*
 * Turns requests to change a YAML document into small edits of its source text, so that the text
 * outside the edited ranges stays as it was. The editor works out byte offsets from the parsed
 * nodes and records replacements in a splice. Nothing is changed until the splice is applied,
 * which builds a new string from the old one. Offsets refer to the original text throughout, so
 * one edit never has to allow for another. A request that fails returns before it records an edit.
 */
#include "lib/yamlpath/edit.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/yamlpath/node.hpp"

namespace korvatine::yamlpath {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

bool isEmptyScalar(const yaml::Node& n) { return IsEmptyScalar(n); }

bool isBlockScalar(const yaml::Node& n) {
  return n.isScalar() && (n.style == yaml::Style::Literal || n.style == yaml::Style::Folded);
}

// A negative count gives an empty string; cast to size_t unclamped, it would become a huge length.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

}  // namespace

void Splice::Replace(size_t start, size_t end, std::string text) {
  // An end before the start is raised to the start, which turns the edit into a pure insertion.
  edits_.push_back(Edit{start, std::max(start, end), std::move(text)});
}

// Copies the gaps between edits and puts each replacement text in place of its range. On "abcdef",
// replacing [2,4) with "X" and inserting "Y" at 4 gives "abXYef".
Result<std::string> Splice::Apply(std::string_view text) const {
  std::vector<const Edit*> order;
  for (const auto& e : edits_) order.push_back(&e);
  // The stable sort keeps edits with the same start in the order they were added. An insertion at
  // the start of a replaced range must therefore be added before that replacement, or the check
  // below rejects it.
  std::stable_sort(order.begin(), order.end(), [](const Edit* a, const Edit* b) { return a->start < b->start; });
  size_t size = text.size();
  for (const Edit* e : order) size += e->text.size();
  std::string out;
  out.reserve(size);
  size_t pos = 0;
  for (const Edit* e : order) {
    if (e->start < pos || e->end > text.size()) return fail(format("overlapping edits at byte %d", e->start));
    out.append(text.substr(pos, e->start - pos));
    out += e->text;
    pos = e->end;
  }
  out.append(text.substr(pos));
  return out;
}

// Double quotes on the old scalar are kept, and single quotes too if the new value allows them and
// has one line. Otherwise the value is written plain when every test permits it, and double-quoted
// as the fallback. Literal and folded styles are not carried over.
std::string ScalarText(std::string_view value, const yaml::Node* like, bool inFlow) {
  yaml::ScalarAnalysis a = yaml::AnalyzeScalar(value);
  if (like != nullptr && like->isScalar()) {
    if (like->style == yaml::Style::DoubleQuoted) return yaml::DoubleQuoted(value);
    if (like->style == yaml::Style::SingleQuoted && a.singleAllowed && !a.multiline) return yaml::SingleQuoted(value);
  }
  if (a.plainAllowed && !a.multiline && !yaml::NeedsQuotes(value) && !(inFlow && a.flowIndicators))
    return std::string(value);
  return yaml::DoubleQuoted(value);
}

Editor::Editor(std::string_view text, const yaml::Document& doc)
    : text_(text), doc_(doc), lb_(LineBreak(text)), parents_(Parents(doc.root)) {}

// The lookup is by address, so the node must be the one held in the document's tree; a copy would
// be taken for a node without a parent.
const yaml::Node* Editor::parentOf(const yaml::Node& node) const {
  auto it = parents_.find(&node);
  return it == parents_.end() ? nullptr : it->second;
}

// The walk starts at the parent, so a flow collection inside a block mapping does not itself count
// as being in flow.
bool Editor::inFlow(const yaml::Node& node) const {
  for (const yaml::Node* p = parentOf(node); p != nullptr; p = parentOf(*p))
    if (p->style == yaml::Style::Flow) return true;
  return false;
}

size_t Editor::colonAfter(const yaml::Node& key) const { return ColonAfter(text_, key); }

// Steps back from the key over blanks and line breaks, and gives npos if the character reached is
// not "?".
size_t Editor::explicitKeyIndicator(const yaml::Node& key) const {
  size_t i = std::min(key.start, text_.size());
  while (i > 0 && (isBlank(text_[i - 1]) || isBreak(text_[i - 1]))) --i;
  return i > 0 && text_[i - 1] == '?' ? i - 1 : std::string_view::npos;
}

std::vector<size_t> Editor::dashes(const yaml::Node& sequence) const { return ItemDashes(text_, sequence); }

size_t Editor::effectiveEnd(const yaml::Node& node) const { return ContentEnd(text_, node); }

Status Editor::ReplaceWithScalar(const yaml::Node& node, std::string_view value,
                                 const std::optional<std::string>& comment, Splice& out) const {
  const yaml::Node* parent = parentOf(node);
  bool flowCtx = inFlow(node);
  // A comment runs to the end of its line and would swallow the rest of a flow collection, closing
  // bracket included.
  if (comment && flowCtx) return fail(ErrCommentInFlow);
  std::string scalar = ScalarText(value, node.isScalar() ? &node : nullptr, flowCtx);
  size_t rs = node.start, re = node.end;
  std::string repl = scalar;
  bool blockCollection = (node.isMapping() || node.isSequence()) && node.style == yaml::Style::Block;
  // A value left out but for its anchor or tag is written after them.
  bool bare = isEmptyScalar(node) && node.anchor.empty() && node.tag.empty();
  if (bare || blockCollection) {
    // Written after the indicator that introduces the value.
    if (parent != nullptr && parent->isMapping()) {
      // Matching by address finds the pair whose value is this node. A node that is a key matches
      // none and is refused.
      auto it = std::find_if(parent->pairs.begin(), parent->pairs.end(), [&](const yaml::Pair& p) { return &p.value == &node; });
      if (it == parent->pairs.end()) return fail("cannot replace a mapping key");
      size_t colon = ValueIndicator(text_, it->key);
      if (colon == std::string_view::npos) {
        // An explicit key given no value: the value goes on a line of its
        // own below the key, at the column of its "?".
        size_t q = explicitKeyIndicator(it->key);
        if (q == std::string_view::npos || !isEmptyScalar(node)) return fail("cannot find the \":\" of the key");
        size_t at = effectiveEnd(it->key);
        std::string line = std::string(lb_) + spaces(static_cast<int>(q - LineStart(text_, q))) + ": " + scalar;
        if (comment) line += " # " + *comment;
        out.Insert(at, std::move(line));
        return {};
      }
      rs = colon + 1;
    } else if (parent != nullptr && parent->isSequence()) {
      // The item's place in the vector also picks its dash, so the node must be an element of the
      // parent's items.
      size_t i = static_cast<size_t>(&node - parent->items.data());
      rs = dashes(*parent).at(i) + 1;
    } else if (doc_.explicitStart) {
      // The value starts right after the three characters of "---".
      rs = doc_.start + 3;
    } else {
      rs = isEmptyScalar(node) ? text_.size() : node.start;
      // The line break keeps the value from joining an unfinished last line, such as a comment.
      if (isEmptyScalar(node) && !text_.empty() && !isBreak(text_.back())) repl = std::string(lb_) + repl;
    }
    // An empty value has nothing to remove, so "a:" gets " x" inserted after its colon. For a
    // block collection the range runs from the indicator to the end of its content.
    re = isEmptyScalar(node) ? rs : effectiveEnd(node);
    if (rs > 0 && !isBreak(text_[rs - 1]) && !repl.starts_with(lb_)) repl = " " + repl;
  } else {
    if (isBlockScalar(node)) re = effectiveEnd(node);
    if (!node.tag.empty()) {
      // The tag said what the old value was; the new one is text.
      size_t i = node.start;
      // A tag and an anchor may stand before the value in either order, so up to two tokens are
      // looked at, going backwards. In "&a !t 5" the tag is nearest and the replacement starts at
      // it, giving "&a x". In "!t &a 5" the anchor is passed first and the tag is cut by its own
      // edit together with the blank after it, leaving "&a x".
      for (int tokens = 0; tokens < 2; ++tokens) {
        while (i > 0 && isBlank(text_[i - 1])) --i;
        size_t tokenEnd = i;
        while (i > 0 && !isBlank(text_[i - 1]) && !isBreak(text_[i - 1])) --i;
        if (i == tokenEnd) break;
        if (text_[i] == '!') {
          if (tokens == 0) rs = i;
          else out.Replace(i, tokenEnd + 1, "");
          break;
        }
        if (text_[i] != '&') break;
      }
    }
    // An empty value can sit directly behind its anchor; without the space the scalar would become
    // part of the anchor's name.
    if (isEmptyScalar(node) && rs == node.start && rs > 0 && !isBlank(text_[rs - 1]) && !isBreak(text_[rs - 1]))
      repl = " " + repl;
  }
  if (comment) {
    // A new comment replaces the one already on the line; without a new one, the range stops short
    // of the old comment and leaves it.
    if (auto tc = TrailingComment(text_, re)) re = tc->end;
    repl += " # " + *comment;
  }
  out.Replace(rs, re, std::move(repl));
  return {};
}

Status Editor::AppendToSequence(const yaml::Node& sequence, std::string_view value,
                                const std::optional<std::string>& comment, Splice& out) const {
  if (!sequence.isSequence()) return fail(format("cannot append to a %s", TypeName(sequence)));
  if (sequence.style == yaml::Style::Flow) {
    if (comment) return fail(ErrCommentInFlow);
    std::string scalar = ScalarText(value, nullptr, true);
    // The end offset is exclusive, so the bracket is the character before it.
    size_t closing = sequence.end > 0 ? sequence.end - 1 : 0;
    if (closing >= text_.size() || text_[closing] != ']') return fail("cannot find the end of a flow sequence");
    if (sequence.items.empty()) out.Insert(closing, scalar);
    else out.Insert(effectiveEnd(sequence.items.back()), ", " + scalar);
    return {};
  }
  std::vector<size_t> ds = dashes(sequence);
  // The new dash lines up with the first one, since items of a block sequence must share a column.
  int column = ds.empty() ? sequence.column : static_cast<int>(ds.front() - LineStart(text_, ds.front()));
  std::string line = spaces(column) + "- " + ScalarText(value);
  if (comment) line += " # " + *comment;
  out.Insert(LineEnd(text_, effectiveEnd(sequence)), std::string(lb_) + line);
  return {};
}

// Puts each key on its own line, one indent deeper than the last, with no final line break. Keys a
// and b with scalar x at column 0 and indent 2 give "a:" and then "  b: x"; in a sequence, "- x"
// goes on a third line at column 4. With no keys and no sequence, the bare scalar comes back
// without leading spaces.
std::string Editor::block(const NewValue& v, int column, int indent) const {
  std::string out;
  for (size_t i = 0; i < v.keys.size(); ++i) {
    if (i > 0) out += lb_;
    out += spaces(column + static_cast<int>(i) * indent) + ScalarText(v.keys[i]) + ":";
  }
  std::string scalar = ScalarText(v.scalar);
  if (v.comment) scalar += " # " + *v.comment;
  if (v.inSequence) {
    if (!v.keys.empty()) out += lb_;
    out += spaces(column + static_cast<int>(v.keys.size()) * indent) + "- " + scalar;
  } else {
    out += (v.keys.empty() ? "" : " ") + scalar;
  }
  return out;
}

// Builds from the innermost value outwards and leaves the outermost pair without braces, so it can
// join an existing mapping: keys a and b with x give "a: {b: x}". The comment is not written, so
// callers refuse one beforehand.
std::string Editor::flow(const NewValue& v) const {
  std::string inner = ScalarText(v.scalar, nullptr, true);
  if (v.inSequence) inner = "[" + inner + "]";
  for (size_t i = v.keys.size(); i-- > 0;) {
    std::string entry = ScalarText(v.keys[i], nullptr, true) + ": " + inner;
    inner = i == 0 ? entry : "{" + entry + "}";
  }
  return inner;
}

Status Editor::AddToMapping(const yaml::Node* mapping, const NewValue& value, int indent, Splice& out) const {
  if (value.keys.empty()) return fail("no key to add");
  // No mapping means the new keys become the root content, so the root must be empty or a null.
  if (mapping == nullptr) {
    const yaml::Node& root = doc_.root;
    std::string content = block(value, 0, indent);
    if (!isEmptyScalar(root)) {
      // A null written out ("~", "null"): the new content takes its place.
      bool onMarkerLine = doc_.explicitStart && LineStart(text_, root.start) == LineStart(text_, doc_.start);
      out.Replace(root.start, root.end, onMarkerLine ? std::string(lb_) + content : content);
    } else if (doc_.explicitStart) {
      out.Insert(LineEnd(text_, doc_.start), std::string(lb_) + content);
    } else {
      std::string pre = !text_.empty() && !isBreak(text_.back()) ? std::string(lb_) : "";
      out.Insert(text_.size(), pre + content + std::string(lb_));
    }
    return {};
  }
  if (!mapping->isMapping()) return fail(format("cannot add key %q to a %s", value.keys.front(), TypeName(*mapping)));
  const yaml::Pair* holder = nullptr;
  for (const auto& p : mapping->pairs)
    if (p.key.isScalar() && p.key.value == value.keys.front()) holder = &p;
  if (holder != nullptr && !IsNull(holder->value)) return fail(format("key %q already exists", value.keys.front()));
  // The first key is already in the text when there is a holder, so what remains is the part to
  // write beneath it.
  NewValue rest = value;
  rest.keys.erase(rest.keys.begin());

  if (mapping->style == yaml::Style::Flow) {
    if (value.comment) return fail(ErrCommentInFlow);
    if (holder != nullptr) {
      // The remaining keys form a new mapping of their own and need the braces that flow leaves
      // off.
      std::string text = rest.keys.empty() ? flow(rest) : "{" + flow(rest) + "}";
      // A key standing alone, as in "{a}", has no colon yet, so one is written along with the
      // value.
      if (isEmptyScalar(holder->value) && ValueIndicator(text_, holder->key) == std::string_view::npos)
        out.Insert(holder->key.end, ": " + text);
      else if (isEmptyScalar(holder->value)) out.Insert(colonAfter(holder->key) + 1, " " + text);
      else out.Replace(holder->value.start, holder->value.end, text);
      return {};
    }
    size_t closing = mapping->end > 0 ? mapping->end - 1 : 0;
    if (closing >= text_.size() || text_[closing] != '}') return fail("cannot find the end of a flow mapping");
    if (mapping->pairs.empty()) {
      out.Insert(closing, flow(value));
    } else {
      const auto& last = mapping->pairs.back();
      size_t at = isEmptyScalar(last.value) ? colonAfter(last.key) + 1 : last.value.end;
      out.Insert(at, ", " + flow(value));
    }
    return {};
  }

  // New keys take the column of the first key, because a different indentation would put them
  // outside this mapping.
  int column = mapping->pairs.empty() ? mapping->column : mapping->pairs.front().key.column;
  if (holder != nullptr) {
    const yaml::Node& key = holder->key;
    const yaml::Node& nv = holder->value;
    if (ValueIndicator(text_, key) == std::string_view::npos)
      return fail(format("cannot find the \":\" of key %q", value.keys.front()));
    size_t colon = colonAfter(key);
    // A lone scalar fits on the key's line: both "a:" and "a: ~" become "a: x".
    if (rest.keys.empty() && !rest.inSequence) {
      std::string scalar = ScalarText(rest.scalar);
      size_t rs = isEmptyScalar(nv) ? colon + 1 : nv.start;
      size_t re = isEmptyScalar(nv) ? colon + 1 : nv.end;
      std::string repl = isEmptyScalar(nv) ? " " + scalar : scalar;
      if (value.comment) {
        if (auto tc = TrailingComment(text_, re)) re = tc->end;
        repl += " # " + *value.comment;
      }
      out.Replace(rs, re, std::move(repl));
      return {};
    }
    // The nested value goes on the lines below the key, which keeps its comment.
    size_t after = isEmptyScalar(nv) ? colon + 1 : nv.end;
    auto tc = TrailingComment(text_, after);
    std::string keep = tc ? std::string(text_.substr(tc->spaceStart, tc->end - tc->spaceStart)) : "";
    size_t re = tc ? tc->end : (isEmptyScalar(nv) ? colon + 1 : nv.end);
    // The old comment is put back right after the colon, ahead of the nested lines. With indent 2,
    // adding b with x under "a: ~ # c" gives "a: # c" and then "  b: x".
    out.Replace(colon + 1, re, keep + std::string(lb_) + block(rest, key.column + indent, indent));
    return {};
  }
  // Inserting at the end of the line, not of the content, leaves a comment that trails the last
  // entry where it is.
  out.Insert(LineEnd(text_, effectiveEnd(*mapping)), std::string(lb_) + block(value, column, indent));
  return {};
}

}  // namespace korvatine::yamlpath
