// The Markdown body form of action reports, for forges whose request bodies
// are Markdown: writing, reading back and merging.

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>

#include "lib/redact/redact.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/reports/action.hpp"

namespace korvatine::core::reports {

namespace {

// A fence longer than any run of backticks in `text`, so that release notes
// holding code blocks of their own cannot close it early.
std::string fenceFor(std::string_view text) {
  // Any byte other than a backtick resets the run. Text holding "```go" has a longest run of 3 and
  // gets a fence of 4; text without backticks gets 3, the shortest fence CommonMark accepts.
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace

// Heading levels carry the nesting: 1 for the action, 2 for a target, 3 for a changelog.
// MarkdownReader relies on these levels and on the exact "Pipeline ID: ", "Target ID: " and
// "Pipeline URL: " prefixes, so a change here needs the same change there. The method is not const
// because updateTargetDescriptions rewrites the descriptions in place.
std::string Action::ToActionsMarkdownString() {
  updateTargetDescriptions();
  std::string out = "# " + PipelineTitle + "\n\nPipeline ID: `" + ID + "`";
  for (const auto& t : Targets) {
    out += "\n\n## " + t.Title + "\n\nTarget ID: `" + t.ID + "`";
    if (!t.Description.empty()) out += "\n\n" + t.Description;
    for (const auto& c : t.Changelogs) {
      out += "\n\n### " + c.Title;
      if (!c.Description.empty()) {
        // Inside the fence, headings and rules in the notes stay literal text; unfenced, they
        // would read back as new targets or end the reading.
        std::string fence = fenceFor(c.Description);
        out += "\n\n" + fence + "\n" + c.Description + "\n" + fence;
      }
    }
  }
  if (PipelineURL) out += "\n\nPipeline URL: [" + PipelineURL->Name + "](" + PipelineURL->URL + ")";
  // The body is published: no registered secret nor address credential goes along.
  return redact::Text(out);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Go's unicode.IsSpace.
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Go's strings.TrimSpace.
std::string trimSpace(std::string_view s) {
  // One forward pass: start is fixed at the first rune that is not space, and end moves past each
  // later one. "  a b " gives start 2 and end 5, so the inner space stays.
  size_t start = 0, end = 0, pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, pos, w);
    if (!isSpaceRune(r) || (r == unicode::kRuneError && w == 1)) {
      if (!seen) start = pos;
      seen = true;
      end = pos + w;
    }
    pos += w;
  }
  return seen ? std::string(s.substr(start, end - start)) : std::string();
}

// The source split into lines the way the CommonMark parser counts them
// (line feed, carriage return, or both).
std::vector<std::string_view> splitLines(std::string_view s) {
  // The views point into the source. Text ending in a line break yields a final empty line, and
  // empty text yields one empty line.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\n' || s[i] == '\r') {
      lines.push_back(s.substr(start, i - start));
      // A carriage return and its line feed are one break; counting two would shift every later
      // line number against the parser's.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') i++;
      start = i + 1;
    }
  }
  lines.push_back(s.substr(start));
  return lines;
}

// Freeing the document node releases its whole tree, so node pointers are valid only while the
// owning pointer lives.
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Walks the parsed tree to find the structure but takes titles and descriptions from the source
// lines, so inline markup such as backticks and asterisks survives. It holds only views of the
// source, which must outlive it.
class MarkdownReader {
 public:
  explicit MarkdownReader(std::string_view source) : lines_(splitLines(source)) {}

  // The result is moved out while the current indexes stay set, so a reader serves for one
  // document.
  std::vector<Action> read(cmark_node* document) {
    visit(document);
    return std::move(actions_);
  }

 private:
  std::string_view line(int number) const {
    // The parser numbers lines from 1; a number outside the source gives an empty line instead of
    // an invalid access.
    if (number < 1 || static_cast<size_t>(number) > lines_.size()) return {};
    return lines_[static_cast<size_t>(number - 1)];
  }

  // A continuation line of a block that starts at `column`: container
  // markers and indentation before that column are dropped, then any blanks.
  static std::string_view continuation(std::string_view l, int column) {
    // For a quoted paragraph starting at column 3, the line "> text" loses two characters and
    // leaves "text". A continuation written without the marker stops the loop at its first letter
    // and keeps all its text.
    size_t drop = 0;
    while (drop < l.size() && static_cast<int>(drop) < column - 1 && (isBlank(l[drop]) || l[drop] == '>')) drop++;
    l.remove_prefix(drop);
    while (!l.empty() && isBlank(l.front())) l.remove_prefix(1);
    return l;
  }

  // The source text of a block running from (startLine, startColumn) to
  // (endLine, endColumn), as written: lines joined by line feeds, without
  // container prefixes, indentation or final blanks.
  std::string sourceText(int startLine, int startColumn, int endLine, int endColumn) const {
    std::string out;
    for (int n = startLine; n <= endLine; n++) {
      std::string_view l = line(n);
      // The end is cut before the start because both columns count from the beginning of the full
      // line. For "* one" with columns 3 to 5, the first cut keeps all five characters and the
      // second leaves "one". A negative endColumn takes the last line whole.
      if (n == endLine && endColumn >= 0 && static_cast<size_t>(endColumn) < l.size()) {
        l = l.substr(0, static_cast<size_t>(endColumn));
      }
      if (n == startLine) {
        size_t from = static_cast<size_t>(std::max(startColumn - 1, 0));
        l = from < l.size() ? l.substr(from) : std::string_view();
      } else {
        out += '\n';
        l = continuation(l, startColumn);
      }
      out += l;
    }
    while (!out.empty() && isBlank(out.back())) out.pop_back();
    return out;
  }

  std::string blockSource(cmark_node* n) const {
    return sourceText(cmark_node_get_start_line(n), cmark_node_get_start_column(n), cmark_node_get_end_line(n),
                      cmark_node_get_end_column(n));
  }

  // The text of an ATX line ("## Title ##") or nullopt when `l` is no such line.
  static std::optional<std::string> atxContent(std::string_view l) {
    size_t i = 0;
    while (i < l.size() && i < 3 && l[i] == ' ') i++;
    size_t hashes = 0;
    while (i + hashes < l.size() && l[i + hashes] == '#') hashes++;
    // One to six hashes followed by a blank or the line's end make a heading; "#tag" does not.
    if (hashes == 0 || hashes > 6) return std::nullopt;
    std::string_view rest = l.substr(i + hashes);
    if (!rest.empty() && !isBlank(rest.front())) return std::nullopt;
    rest = trimBlanks(rest);
    // An optional closing sequence of '#', set off by a blank.
    size_t end = rest.size();
    while (end > 0 && rest[end - 1] == '#') end--;
    // Nothing but hashes is left, as in "## ##": the title is empty.
    if (end == 0) {
      rest = {};
    } else if (end < rest.size() && isBlank(rest[end - 1])) {
      // The blank before the closing hashes decides: "C# #" becomes "C#", while "C#" alone keeps
      // its hash as part of the title.
      rest = trimBlanks(rest.substr(0, end));
    }
    return std::string(rest);
  }

  // Cuts the container prefix from the first line, tries the ATX form, and otherwise gathers the
  // lines of a setext heading.
  std::string headingSource(cmark_node* n) const {
    int startLine = cmark_node_get_start_line(n);
    int startColumn = cmark_node_get_start_column(n);
    std::string_view first = line(startLine);
    first = static_cast<size_t>(startColumn - 1) < first.size() ? first.substr(static_cast<size_t>(startColumn - 1))
                                                                 : std::string_view();
    if (auto atx = atxContent(first)) return *atx;
    // Setext: the text lines up to the underline of '=' or '-'.
    int last = startLine;
    // For "Title", "on two lines", "===" the scan stops at the third line, so last is 2 and both
    // text lines make the title.
    for (int l = startLine + 1; l <= static_cast<int>(lines_.size()); l++) {
      std::string_view c = trimBlanks(continuation(line(l), startColumn));
      bool underline = !c.empty() && (c.find_first_not_of('=') == std::string_view::npos ||
                                      c.find_first_not_of('-') == std::string_view::npos);
      if (underline) break;
      last = l;
    }
    return sourceText(startLine, startColumn, last, -1);
  }

  static std::string literal(cmark_node* n) {
    const char* l = cmark_node_get_literal(n);
    return l ? l : "";
  }

  // The whole literal must match. "Pipeline ID: " ends in a space because a code span starts a new
  // node, whereas "Pipeline ID: word" is one longer text and does not match.
  static bool isText(cmark_node* n, std::string_view text) {
    return n && cmark_node_get_type(n) == CMARK_NODE_TEXT && literal(n) == text;
  }

  // Plain text at the start of a link's content (adjacent text pieces joined).
  static std::string linkName(cmark_node* link) {
    std::string name;
    for (cmark_node* c = cmark_node_first_child(link); c && cmark_node_get_type(c) == CMARK_NODE_TEXT;
         c = cmark_node_next(c)) {
      name += literal(c);
    }
    return name;
  }

  // The current position is kept as indexes, since pointers into the vectors would dangle once
  // push_back reallocates. Use the returned pointer before adding further elements.
  Action* action() { return currentAction_ ? &actions_[*currentAction_] : nullptr; }
  ActionTarget* target() {
    Action* a = action();
    return a && currentTarget_ ? &a->Targets[*currentTarget_] : nullptr;
  }
  ActionTargetChangelog* changelog() {
    ActionTarget* t = target();
    return t && currentChangelog_ ? &t->Changelogs[*currentChangelog_] : nullptr;
  }

  // Opening a level resets the deeper positions, so an ID or notes cannot land in an earlier
  // target or changelog. A level 2 or 3 heading without its parent is dropped, and levels 4 to 6
  // leave the position unchanged.
  void heading(cmark_node* n) {
    int level = cmark_node_get_heading_level(n);
    if (level == 1) {
      Action a;
      a.PipelineTitle = headingSource(n);
      actions_.push_back(std::move(a));
      currentAction_ = actions_.size() - 1;
      currentTarget_.reset();
      currentChangelog_.reset();
    } else if (level == 2) {
      Action* a = action();
      if (!a) return;
      ActionTarget t;
      t.Title = headingSource(n);
      a->Targets.push_back(std::move(t));
      currentTarget_ = a->Targets.size() - 1;
      currentChangelog_.reset();
    } else if (level == 3) {
      ActionTarget* t = target();
      if (!t) return;
      t->Changelogs.push_back(ActionTargetChangelog{headingSource(n), ""});
      currentChangelog_ = t->Changelogs.size() - 1;
    }
  }

  // A paragraph whose first text is one of the three prefixes returns even when the expected code
  // span or link is absent, so it never replaces a description.
  void paragraph(cmark_node* n) {
    cmark_node* first = cmark_node_first_child(n);
    cmark_node* second = first ? cmark_node_next(first) : nullptr;
    auto secondIs = [&](cmark_node_type type) { return second && cmark_node_get_type(second) == type; };
    if (isText(first, "Pipeline ID: ")) {
      if (secondIs(CMARK_NODE_CODE) && action()) action()->ID = literal(second);
      return;
    }
    if (isText(first, "Target ID: ")) {
      if (secondIs(CMARK_NODE_CODE) && target()) target()->ID = literal(second);
      return;
    }
    if (isText(first, "Pipeline URL: ")) {
      if (secondIs(CMARK_NODE_LINK) && action()) {
        const char* url = cmark_node_get_url(second);
        action()->PipelineURL = reports::PipelineURL{url ? url : "", linkName(second)};
      }
      return;
    }
    // Assignment, not appending: of several paragraphs under a target the last one stays, and it
    // also replaces list items gathered before it.
    if (action() && target()) target()->Description = blockSource(n);
  }

  // Returns false once a thematic break ends the reading.
  bool visit(cmark_node* parent) {
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_THEMATIC_BREAK:
          return false;
        case CMARK_NODE_HEADING:
          heading(n);
          break;
        case CMARK_NODE_PARAGRAPH:
          paragraph(n);
          break;
        case CMARK_NODE_LIST:
          // Under a target a list is part of the description and is not entered, so its items
          // cannot set IDs or open headings. Elsewhere it is walked like any other container.
          if (action() && target()) {
            ActionTarget* t = target();
            // This line feed and the one before each item restore the written form: "d" with items
            // one and two becomes "d\n\n* one\n* two". A loose list adds only this line feed.
            t->Description += "\n";
            bool tight = cmark_node_get_list_tight(n) != 0;
            for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
              cmark_node* block = cmark_node_first_child(item);
              if (tight && block && cmark_node_get_type(block) == CMARK_NODE_PARAGRAPH) {
                t->Description += "\n* " + blockSource(block);
              }
            }
          } else if (!visit(n)) {
            return false;
          }
          break;
        case CMARK_NODE_CODE_BLOCK: {
          int length = 0, offset = 0;
          char character = 0;
          bool fenced = cmark_node_get_fenced(n, &length, &offset, &character) != 0;
          // The literal ends with a line feed before the closing fence, which trimming removes. A
          // fenced block outside a changelog is ignored, and a later block replaces an earlier
          // one.
          if (fenced && changelog()) changelog()->Description = trimSpace(literal(n));
          break;
        }
        default:
          // Block quotes are entered here. A false result is passed up through every level, so a
          // rule inside a quote ends the whole reading.
          if (!visit(n)) return false;
      }
    }
    return true;
  }

  std::vector<std::string_view> lines_;
  std::vector<Action> actions_;
  std::optional<size_t> currentAction_, currentTarget_, currentChangelog_;
};

}  // namespace

std::vector<Action> markdownToActions(std::string_view text) {
  // The tree is owned here until read has returned; the actions hold their own strings and do not
  // depend on it.
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  if (!doc) return {};
  return MarkdownReader(text).read(doc.get());
}

// Both bodies are parsed and written anew, so only what the reader recognises survives: a footer
// behind a rule is gone from the result. If one body is empty, the other is returned unchanged,
// without parsing.
Result<std::string> MergeFromMarkdown(std::string_view oldReport, std::string_view newReport) {
  if (oldReport.empty() && !newReport.empty()) return std::string(newReport);
  if (newReport.empty() && !oldReport.empty()) return std::string(oldReport);
  if (oldReport.empty() && newReport.empty()) return std::string();

  // The new report is the receiver and the old one is merged into it; swapping them would change
  // which side's values win.
  reports::Actions merged{markdownToActions(newReport)};
  merged.Merge(reports::Actions{markdownToActions(oldReport)});
  // Ordering by ID makes the body independent of which side an action came from; the stable sort
  // keeps equal IDs in merged order.
  std::stable_sort(merged.Actions.begin(), merged.Actions.end(),
                   [](const Action& a, const Action& b) { return a.ID < b.ID; });
  std::string out;
  for (size_t i = 0; i < merged.Actions.size(); i++) {
    if (i > 0) out += "\n\n";
    out += merged.Actions[i].ToActionsMarkdownString();
  }
  return out;
}

}  // namespace korvatine::core::reports
