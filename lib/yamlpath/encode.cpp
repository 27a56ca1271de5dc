/*
 * Writes parsed YAML documents out again with uniform indentation and some scalars changed,
 * carrying over the comments and, where possible, the spelling of the source. The Encoder walks
 * the nodes in source order while a cursor, pos_, moves through the source: before a key or dash,
 * gap copies the comments lying between the cursor and that entry. value sends block collections
 * to mapping or sequence, which call it again for their children, and the rest to scalarValue. The
 * render methods only work out text, while the writing methods append to one buffer and share
 * flags about its current line, so they must run in document order.
 */
#include "lib/yamlpath/encode.hpp"

#include <algorithm>

#include "lib/yamlpath/edit.hpp"
#include "lib/yamlpath/node.hpp"

namespace korvatine::yamlpath {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Where a value stands. It decides the indentation of the value's children and whether the value
// starts a line of its own (Top) or follows a ":" or "-" after a space.
enum class Ctx { Top, MappingValue, SequenceItem };

std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

bool isBlockScalar(const yaml::Node& n) {
  return n.isScalar() && (n.style == yaml::Style::Literal || n.style == yaml::Style::Folded);
}

// Turns a resolved tag back into its written form: "tag:yaml.org,2002:int" becomes "!!int", a
// local "!x" stays as it is, and anything else is written verbatim as "!<...>".
std::string tagText(const std::string& tag) {
  if (tag.empty()) return "";
  if (tag.starts_with(kCoreTag)) return "!!" + tag.substr(kCoreTag.size());
  if (tag.starts_with("!")) return tag;
  return "!<" + tag + ">";
}

// The kind of value a plain scalar reads as, numbers taken together.
std::string category(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "text";
}

// A scalar as written: on its line, or as a block of lines.
struct Rendered {
  std::string text;                ///< the inline text, or a block's header
  std::vector<std::string> lines;  ///< a block's lines, indented (empty ones empty)
  bool block = false;
  bool dropTag = false;            ///< the tag no longer fits the new text
};

class Encoder {
 public:
  // The source and the edits are held by view and reference, so both must outlive the encoder. The
  // step is limited to 9 because a block scalar header can state its indentation with one digit
  // only.
  Encoder(std::string_view src, const Edits& edits, int indent)
      : src_(src), edits_(edits), I_(std::clamp(indent, 2, 9)), nl_(LineBreak(src)) {}

  std::string run(const std::vector<yaml::Document>& docs) {
    for (size_t i = 0; i < docs.size(); ++i) {
      const yaml::Document& d = docs[i];
      // Comments up to the next document's start still belong to this one; the last document owns
      // everything to the end of the source.
      size_t limit = i + 1 < docs.size() ? docs[i + 1].start : src_.size();
      // A first document left empty keeps its marker, or it would vanish.
      bool keepMarker = i == 0 && docs.size() > 1 && d.explicitStart && IsEmptyScalar(d.root) && editOf(d.root) == nullptr;
      if (i == 0) gap(d.start, 0, -1, 0);
      // The first document normally loses its "---", while later ones need it as separator.
      // Clearing pendingBlank_ below keeps blank lines of the previous document from being written
      // after the marker.
      if (i > 0 || keepMarker) {
        endLine();
        pendingBlank_ = false;
        out_ += "---";
        lineOpen_ = true;
      }
      // Steps over the three bytes of "---", even when the marker was not written, so that a
      // comment behind it is still found.
      if (d.explicitStart) pos_ = std::max(pos_, d.start + 3);
      // An empty root without tag, anchor or edit is skipped, because value would open an empty
      // line for it.
      if (!IsEmptyScalar(d.root) || !d.root.tag.empty() || !d.root.anchor.empty() || edits_.count(&d.root) != 0)
        value(d.root, 0, Ctx::Top, limit);
      gap(limit, 0, -1, 0);
    }
    endLine();
    // The buffer is moved out and the cursor stays at the end, so an Encoder serves for one run.
    return std::move(out_);
  }

 private:
  // ------------------------------------------------------------ output

  void endLine() {
    // Without an open line there is nothing to end, so repeated calls do not add blank lines.
    if (!lineOpen_) return;
    out_ += nl_;
    lineOpen_ = false;
    lineHasComment_ = false;
  }

  void startLine(int indent) {
    endLine();
    // pendingBlank_ is a flag and not a count, so a run of blank lines in the source comes out as
    // one, and none is written at the very start of the output.
    if (pendingBlank_ && !out_.empty()) out_ += nl_;
    pendingBlank_ = false;
    out_ += spaces(indent);
    lineOpen_ = true;
  }

  // The comments of the source from the cursor to `limit`: those on the line
  // of what was just written stay on that line, the others go on lines of
  // their own at `indent`, or as much deeper as they were right of
  // `refColumn` (the source column of the entries at this level), so that
  // commented-out entries stay aligned. With `footColumn`, stops before the
  // first comment line left of that column (it belongs to an enclosing block).
  void gap(size_t limit, int indent, int footColumn = -1, int refColumn = -1) {
    if (limit <= pos_) {
      dropSameLine_ = false;
      return;
    }
    int blanksAfter = 0;
    auto comments = CommentsBetween(src_, pos_, limit, &blanksAfter);
    for (const auto& c : comments) {
      // Returns with the cursor still before this comment, so the enclosing level writes it later.
      // In "a:\n  b: 1\n# foot\nc: 2" the inner mapping at column 2 stops at "# foot" (column 0),
      // and the outer one writes it before c.
      if (footColumn >= 0 && c.ownLine && c.column < footColumn) {
        dropSameLine_ = false;
        return;
      }
      // A same-line comment is copied with the spaces before it, so aligned comments keep their
      // distance. If no line is open, as after a first "---" that was left out, it gets a line of
      // its own below.
      if (!c.ownLine && lineOpen_) {
        if (!dropSameLine_) {
          out_.append(src_.substr(c.spaceStart, c.start - c.spaceStart));
          out_.append(c.text(src_));
          lineHasComment_ = true;
        }
      } else {
        endLine();
        if ((c.blankLinesBefore > 0 || pendingBlank_) && !out_.empty()) out_ += nl_;
        pendingBlank_ = false;
        // With indent 4 and refColumn 2, a comment at column 5 gets 4 + 3 = 7 spaces; one left of
        // refColumn gets just the 4.
        out_ += spaces(indent + (refColumn >= 0 ? std::max(0, c.column - refColumn) : 0));
        out_.append(c.text(src_));
        out_ += nl_;
      }
      dropSameLine_ = false;
      pos_ = c.end;
    }
    dropSameLine_ = false;
    pos_ = limit;
    if (blanksAfter > 0) pendingBlank_ = true;
  }

  // Comments between a key (or "-") and its value on a later line: kept as
  // comments of the value's line.
  void deferredComments(size_t until, std::vector<std::string>& out) {
    // The cursor is not moved here; scalarValue moves it past the value afterwards, which keeps
    // gap from writing these comments again.
    if (until <= pos_) return;
    for (const auto& c : CommentsBetween(src_, pos_, until)) out.emplace_back(c.text(src_));
  }

  // ------------------------------------------------------------ scalars

  const ScalarEdit* editOf(const yaml::Node& n) const {
    // Edits are keyed by node address, so they apply to the very nodes passed to run and not to
    // copies of them.
    auto it = edits_.find(&n);
    return it == edits_.end() ? nullptr : &it->second;
  }

  bool hasEdits(const yaml::Node& n) const {
    if (editOf(n) != nullptr) return true;
    for (const auto& p : n.pairs)
      if (hasEdits(p.key) || hasEdits(p.value)) return true;
    for (const auto& item : n.items)
      if (hasEdits(item)) return true;
    return false;
  }

  std::string props(const yaml::Node& n, bool dropTag) const {
    std::string out;
    // An alias gets neither anchor nor tag, since YAML allows no properties on it.
    if (!n.anchor.empty() && n.kind != yaml::NodeKind::Alias) out = "&" + n.anchor;
    if (!dropTag && !n.tag.empty() && n.kind != yaml::NodeKind::Alias) {
      if (!out.empty()) out += " ";
      out += tagText(n.tag);
    }
    return out;
  }

  // Block lines of `text` as a literal block whose lines start at `lineIndent`.
  Rendered literal(std::string_view text, int lineIndent, int ownerIndent) const {
    Rendered r;
    r.block = true;
    r.text = "|";
    // A reader takes the indentation from the first non-empty line, so text starting with a space
    // or an empty line needs it stated. The digit counts from the owner: lines at 4 below an owner
    // at 2 give "|2".
    if (!text.empty() && (text[0] == ' ' || text[0] == '\n')) r.text += std::to_string(std::clamp(lineIndent - ownerIndent, 1, 9));
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    // The header says what happens to final line breaks: "-" for none, nothing for one, "+" for
    // several. One break is cut from the body because ending the last line writes it: "a\n\n"
    // gives "|+" with the lines "a" and "".
    if (trailing == 0) r.text += "-";
    else if (trailing > 1) r.text += "+";
    std::string_view body = text.substr(0, text.size() - std::min<size_t>(trailing, 1));
    size_t p = 0;
    while (true) {
      size_t nl = body.find('\n', p);
      std::string_view line = body.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
      r.lines.push_back(line.empty() ? "" : spaces(lineIndent) + std::string(line));
      if (nl == std::string_view::npos) break;
      p = nl + 1;
    }
    return r;
  }

  // An unchanged block scalar, its lines moved to `lineIndent`.
  Rendered reindented(const yaml::Node& n, int lineIndent, int ownerIndent, int ownerSourceColumn, size_t& end) const {
    Rendered r;
    r.block = true;
    size_t headerEnd = LineEnd(src_, n.start);
    std::string header(src_.substr(n.start, headerEnd - n.start));
    bool keep = false;
    int digit = 0;
    size_t digitAt = std::string::npos;
    // Stops at the first blank, so a digit or "+" in a comment behind the header is not taken for
    // an indicator.
    for (size_t i = 1; i < header.size() && header[i] != ' ' && header[i] != '\t'; ++i) {
      if (header[i] == '+') keep = true;
      if (header[i] >= '1' && header[i] <= '9') digit = header[i] - '0', digitAt = i;
    }
    size_t contentStart = std::min(headerEnd + (src_.substr(headerEnd, 2) == "\r\n" ? 2 : 1), src_.size());
    // With "+" the trailing blank lines are part of the value and move with it. Otherwise the
    // block ends at its content, and what follows is left for gap.
    end = keep ? n.end : ContentEnd(src_, n);
    if (end < contentStart) end = headerEnd;
    std::string_view body = end > contentStart ? src_.substr(contentStart, end - contentStart) : std::string_view();
    std::vector<std::string_view> lines;
    size_t p = 0;
    while (p < body.size()) {
      size_t nl = body.find_first_of("\r\n", p);
      std::string_view line = body.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
      lines.push_back(line);
      if (nl == std::string_view::npos) break;
      p = nl + (body.substr(nl, 2) == "\r\n" ? 2 : 1);
    }
    size_t srcIndent = 0;
    // A stated digit is relative to the owner's source column, so "|2" below an entry at column 2
    // means 4. Without one, the first line that is not blank sets the indentation.
    if (digit > 0) {
      srcIndent = static_cast<size_t>(ownerSourceColumn + digit);
    } else {
      for (auto l : lines) {
        size_t s = l.find_first_not_of(' ');
        if (s != std::string_view::npos) {
          srcIndent = s;
          break;
        }
      }
    }
    for (auto l : lines) {
      size_t lead = l.find_first_not_of(' ');
      if (lead == std::string_view::npos) r.lines.emplace_back("");
      else if (lead < srcIndent) r.lines.emplace_back(l);  // cannot happen in valid input
      else r.lines.push_back(spaces(lineIndent) + std::string(l.substr(srcIndent)));
    }
    // The digit counts from the owner's new column, so the old one would misread the moved lines.
    if (digitAt != std::string::npos) header[digitAt] = static_cast<char>('0' + std::clamp(lineIndent - ownerIndent, 1, 9));
    r.text = header;
    return r;
  }

  // Whether `text` may stay plain where `n` was plain.
  bool plainFits(const yaml::Node& n, std::string_view text, bool inFlow, bool& dropTag) const {
    yaml::ScalarAnalysis a = yaml::AnalyzeScalar(text);
    if (!a.plainAllowed || a.multiline || (inFlow && a.flowIndicators)) return false;
    Value now = yaml::ResolvePlainScalar(text);
    // An explicit core tag fixes the type. Under !!str text that can be plain stays plain; under
    // !!int the text 2 fits, but v2 does not, so the tag is dropped and v2 is judged as untagged
    // text.
    if (n.tag.starts_with(kCoreTag)) {
      std::string t = n.tag.substr(kCoreTag.size());
      if (t == "str") return true;
      std::string want = t == "int" || t == "float" ? "number" : (t == "bool" ? "bool" : (t == "null" ? "null" : ""));
      if (!want.empty() && category(now) == want) return true;
      dropTag = true;  // the tag would make the text something else
      return !yaml::NeedsQuotes(text);
    }
    if (!n.tag.empty()) return !yaml::NeedsQuotes(text);
    if (!yaml::NeedsQuotes(text)) return true;
    // A number, boolean or null written plain stays plain when the new text
    // is one of the same kind.
    if (n.kind != yaml::NodeKind::Scalar || n.style != yaml::Style::Plain) return false;
    // Replacing 1.0 by 1.10 stays plain because both read as numbers, while true in place of 8080
    // changes the kind and returns false, which makes renderEdited quote it.
    Value before = yaml::ResolvePlainScalar(n.value);
    return category(before) != "text" && category(before) == category(now);
  }

  Rendered renderEdited(const yaml::Node& n, const std::string& text, bool inFlow, int lineIndent, int ownerIndent) const {
    Rendered r;
    yaml::ScalarAnalysis a = yaml::AnalyzeScalar(text);
    bool blockOk = !inFlow && a.blockAllowed;
    // Collections and aliases have no scalar style to keep, so they are treated as plain. A folded
    // scalar turns into a literal one, since literal writes the lines as they are without having
    // to fold them.
    switch (n.kind == yaml::NodeKind::Scalar ? n.style : yaml::Style::Plain) {
      case yaml::Style::DoubleQuoted: r.text = yaml::DoubleQuoted(text); return r;
      case yaml::Style::SingleQuoted:
        if (a.singleAllowed && !a.multiline) r.text = yaml::SingleQuoted(text);
        else if (a.multiline && blockOk) r = literal(text, lineIndent, ownerIndent);
        else r.text = yaml::DoubleQuoted(text);
        return r;
      case yaml::Style::Literal:
      case yaml::Style::Folded:
        if (blockOk) return literal(text, lineIndent, ownerIndent);
        r.text = yaml::DoubleQuoted(text);
        return r;
      default: break;
    }
    if (a.multiline && blockOk) return literal(text, lineIndent, ownerIndent);
    bool dropTag = n.kind == yaml::NodeKind::Alias;
    if (plainFits(n, text, inFlow, dropTag)) r.text = text;
    else r.text = yaml::DoubleQuoted(text);
    r.dropTag = dropTag;
    return r;
  }

  Rendered render(const yaml::Node& n, bool inFlow, int lineIndent, int ownerIndent, int ownerSourceColumn,
                  size_t& end) const {
    // Tells the caller how far the cursor may go. An empty scalar has no source text to step over,
    // so the cursor's own position is given.
    end = IsEmptyScalar(n) ? pos_ : n.end;
    if (const ScalarEdit* e = editOf(n)) {
      if (isBlockScalar(n)) end = ContentEnd(src_, n);
      return renderEdited(n, e->value, inFlow, lineIndent, ownerIndent);
    }
    Rendered r;
    if (n.kind == yaml::NodeKind::Alias) {
      r.text = "*" + n.value;
      return r;
    }
    if (!n.isScalar()) {
      r.text = flowText(n);
      return r;
    }
    if (IsEmptyScalar(n)) return r;
    if (isBlockScalar(n)) {
      if (inFlow) {
        r.text = yaml::DoubleQuoted(n.value);
        return r;
      }
      return reindented(n, lineIndent, ownerIndent, ownerSourceColumn, end);
    }
    std::string_view source = src_.substr(n.start, n.end - n.start);
    // Block text gets here when a block collection is used as a mapping key, which writeKey has to
    // write in flow form.
    if (inFlow && n.style == yaml::Style::Plain && yaml::AnalyzeScalar(n.value).flowIndicators) {
      // Plain in block context, but a flow collection would end it early.
      r.text = ScalarText(n.value, nullptr, true);
      return r;
    }
    if (source.find_first_of("\r\n") == std::string_view::npos) {
      r.text = std::string(source);
      return r;
    }
    // A scalar folded over several lines goes on one.
    if (n.style == yaml::Style::Plain) r.text = ScalarText(n.value, nullptr, inFlow);
    else r.text = ScalarText(n.value, &n, inFlow);
    return r;
  }

  std::string flowEntry(const yaml::Node& n) const {
    size_t end = 0;
    Rendered r = render(n, true, 0, 0, 0, end);
    std::string p = props(n, r.dropTag);
    if (p.empty()) return r.text;
    return r.text.empty() ? p : p + " " + r.text;
  }

  std::string flowText(const yaml::Node& n) const {
    if (n.isScalar() || n.kind == yaml::NodeKind::Alias) return flowEntry(n);
    std::string_view source = src_.substr(n.start, n.end - n.start);
    // An unedited one-line collection keeps its own spacing, such as "{a: 1,b: 2}". Once a node
    // inside it is edited, the whole collection is rebuilt with ", " between entries.
    if (n.style == yaml::Style::Flow && !hasEdits(n) && source.find_first_of("\r\n") == std::string_view::npos &&
        source.find(" #") == std::string_view::npos)
      return std::string(source);
    std::string out = n.isMapping() ? "{" : "[";
    bool first = true;
    for (const auto& item : n.items) {
      out += first ? "" : ", ";
      first = false;
      out += flowEntry(item);
    }
    for (const auto& p : n.pairs) {
      out += first ? "" : ", ";
      first = false;
      std::string v = flowEntry(p.value);
      out += flowEntry(p.key) + ":" + (v.empty() ? "" : " " + v);
    }
    return out + (n.isMapping() ? "}" : "]");
  }

  // ------------------------------------------------------------ structure

  void writeKey(const yaml::Node& key) {
    std::string text;
    if (key.isScalar() || key.kind == yaml::NodeKind::Alias) {
      size_t end = 0;
      Rendered r = render(key, false, 0, 0, 0, end);
      text = r.block ? ScalarText(key.value) : r.text;
      if (IsEmptyScalar(key)) text = "null";
      // Without the space, the ":" would be read as part of the alias name.
      if (key.kind == yaml::NodeKind::Alias) text += " ";
      std::string p = props(key, r.dropTag);
      if (!p.empty()) text = p + " " + text;
    } else {
      text = props(key, false);
      if (!text.empty()) text += " ";
      text += flowText(key);
    }
    out_ += text;
    if (!IsEmptyScalar(key)) pos_ = std::max(pos_, key.end);
  }

  void value(const yaml::Node& v, int ownerIndent, Ctx ctx, size_t limit, int ownerSourceColumn = 0) {
    // Flow, empty and edited collections fit where a scalar does, so scalarValue writes them.
    bool blockCollection = (v.isMapping() || v.isSequence()) && v.style != yaml::Style::Flow &&
                           editOf(v) == nullptr && !(v.pairs.empty() && v.items.empty());
    if (!blockCollection) return scalarValue(v, ownerIndent, ctx, ownerSourceColumn);
    std::string p = props(v, false);
    // Below a dash the step is always 2, the width of "- ", so the other keys line up with the
    // first one on the dash's line. With a step of 4 and an owner at 4, a mapping value's children
    // go to 8 and an item's to 6.
    int childIndent = ctx == Ctx::Top ? 0 : (ctx == Ctx::SequenceItem ? ownerIndent + 2 : ownerIndent + I_);
    if (!p.empty()) {
      if (ctx == Ctx::Top) startLine(0);
      else out_ += " ";
      out_ += p;
    }
    // With an anchor or tag after the dash the first entry starts a new line; in "- &a k: 1" the
    // anchor would belong to the key k and not to the mapping.
    bool inlineFirst = ctx == Ctx::SequenceItem && p.empty();
    if (v.isMapping()) mapping(v, childIndent, inlineFirst, limit);
    else sequence(v, childIndent, inlineFirst, limit);
  }

  void scalarValue(const yaml::Node& v, int ownerIndent, Ctx ctx, int ownerSourceColumn) {
    std::vector<std::string> deferred;
    if (ctx == Ctx::Top) {
      if (!IsEmptyScalar(v)) gap(v.start, 0, -1, 0);
      startLine(0);
    } else if (!IsEmptyScalar(v)) {
      deferredComments(v.start, deferred);
    }
    int lineIndent = ctx == Ctx::Top ? I_ : (ctx == Ctx::SequenceItem ? ownerIndent + 2 : ownerIndent + I_);
    int owner = ctx == Ctx::Top ? 0 : ownerIndent;
    size_t end = pos_;
    Rendered r = render(v, false, lineIndent, owner, ownerSourceColumn, end);
    std::string p = props(v, r.dropTag || (editOf(v) != nullptr && v.kind == yaml::NodeKind::Alias));
    std::string head = p.empty() ? r.text : (r.text.empty() ? p : p + " " + r.text);
    if (!head.empty()) out_ += (ctx == Ctx::Top ? "" : " ") + head;
    const ScalarEdit* e = editOf(v);
    if (e != nullptr && e->comment) {
      // This must come before the block lines below, where a "#" would be read as content. The
      // flag makes the next gap skip the old comment on this line, which the new one replaces.
      out_ += e->comment->starts_with("#") ? " " + *e->comment : " # " + *e->comment;
      lineHasComment_ = true;
      dropSameLine_ = true;
    }
    for (const auto& c : deferred) {
      out_ += " " + c;
      lineHasComment_ = true;
    }
    for (const auto& line : r.lines) {
      out_ += nl_;
      out_ += line;
      lineHasComment_ = false;
    }
    if (!IsEmptyScalar(v)) pos_ = std::max(pos_, end);
  }

  void mapping(const yaml::Node& m, int indent, bool inlineFirst, size_t limit) {
    for (size_t k = 0; k < m.pairs.size(); ++k) {
      const yaml::Pair& p = m.pairs[k];
      size_t entryLimit = k + 1 < m.pairs.size() ? m.pairs[k + 1].key.start : limit;
      if (!IsEmptyScalar(p.key)) gap(p.key.start, indent, -1, p.key.column);
      // The first key shares the dash's line unless a comment was just written there, which would
      // swallow the key, or a blank line is due.
      if (k == 0 && inlineFirst && lineOpen_ && !lineHasComment_ && !pendingBlank_) out_ += " ";
      else startLine(indent);
      writeKey(p.key);
      out_ += ":";
      // The colon of an explicit key can stand on a later line than the key, so it is searched for
      // in the source.
      pos_ = std::max(pos_, ColonAfter(src_, p.key) + 1);
      value(p.value, indent, Ctx::MappingValue, entryLimit, p.key.column);
    }
    // value passes on only collections that have entries, so front() exists here. Its source
    // column tells which trailing comments belong to this mapping.
    int column = m.pairs.front().key.column;
    gap(limit, indent, column, column);
  }

  void sequence(const yaml::Node& s, int indent, bool inlineFirst, size_t limit) {
    std::vector<size_t> dashes = ItemDashes(src_, s);
    for (size_t i = 0; i < s.items.size(); ++i) {
      size_t itemLimit = i + 1 < s.items.size() ? dashes[i + 1] : limit;
      // Commented-out items keep their alignment with the dash, whose column is counted from its
      // line start; in "- - a" the inner dash is at 2.
      gap(dashes[i], indent, -1, static_cast<int>(dashes[i] - LineStart(src_, dashes[i])));
      if (i == 0 && inlineFirst && lineOpen_ && !lineHasComment_ && !pendingBlank_) out_ += " ";
      else startLine(indent);
      out_ += "-";
      pos_ = std::max(pos_, dashes[i] + 1);
      int column = static_cast<int>(dashes[i] - LineStart(src_, dashes[i]));
      value(s.items[i], indent, Ctx::SequenceItem, itemLimit, column);
    }
    int column = static_cast<int>(dashes.front() - LineStart(src_, dashes.front()));
    gap(limit, indent, column, column);
  }

  std::string_view src_;
  const Edits& edits_;
  int I_;
  std::string nl_;
  std::string out_;
  // Source offset up to which everything has been written or skipped; it only moves forward, so no
  // comment is copied twice.
  size_t pos_ = 0;
  bool lineOpen_ = false;
  bool lineHasComment_ = false;
  // Set when the source had blank lines before the next entry; the next line started writes one.
  bool pendingBlank_ = false;
  bool dropSameLine_ = false;
};

}  // namespace

// The documents must be a parse of source, because node offsets are used to copy text from it, and
// the edits must be keyed by the nodes of docs itself.
std::string Encode(std::string_view source, const std::vector<yaml::Document>& docs, const Edits& edits,
                   const EncodeOptions& options) {
  Encoder e(source, edits, options.indent);
  return e.run(docs);
}

}  // namespace korvatine::yamlpath
