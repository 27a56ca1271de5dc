// The converter walks gumbo's HTML5 tree: block elements become blocks
// separated by blank lines, inline elements become Markdown inline syntax.

#include "lib/htmlmd/htmlmd.hpp"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::htmlmd {

namespace {

// Lets unique_ptr free the parse tree on each return from Convert. The options hold gumbo's
// allocator, so the tree must be freed with the same options it was parsed with; change both
// places together.
struct OutputDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

// Chooses between the two paths of the walk: these tags go to block, the rest to inlineOf. Table
// parts such as tr and td are absent because rows picks them out itself.
bool isBlock(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
    case GUMBO_TAG_LI: case GUMBO_TAG_PRE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_HR: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_MAIN: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_DD: case GUMBO_TAG_FIGURE: case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
      return true;
    default:
      return false;
  }
}

// The whole subtree of such an element is lost, text included, since inlineOf returns before it
// visits the children.
bool skipped(GumboTag t) {
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_TITLE ||
         t == GUMBO_TAG_TEMPLATE || t == GUMBO_TAG_NOSCRIPT;
}

// An absent attribute and an empty one both give an empty string. Code that must tell them apart,
// like the checked test in inlineOf, asks gumbo directly.
std::string attr(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? a->value : "";
}

// Only ASCII blanks count: a no-break space is two other bytes in UTF-8, so collapse and trim keep
// it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Literal text inside a paragraph: characters Markdown would read as syntax
// get a backslash.
std::string escapeInline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Characters that matter only at the start of a line, such as # or -, are left to paragraph,
    // which knows where lines begin. The text a_b|c becomes a\_b\|c.
    if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<' || c == '~' || c == '|')
      out += '\\';
    out += c;
  }
  return out;
}

// Sizes code fences, which must be longer than any backtick run inside them: a``b gives 2, so
// inline code gets a fence of 3.
size_t longestRun(std::string_view s, char c) {
  size_t longest = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string joinBlocks(const std::vector<std::string>& blocks, const char* sep) {
  std::string out;
  for (const auto& b : blocks) {
    // Empty blocks are skipped before the separator is added, so they never leave doubled, leading
    // or trailing separators.
    if (b.empty()) continue;
    if (!out.empty()) out += sep;
    out += b;
  }
  return out;
}

// Every line after the first gets `indent`; empty lines stay empty.
std::string indentRest(const std::string& text, const std::string& indent) {
  // With an indent of three spaces, "a\n\nb" becomes "a\n\n   b".
  auto lines = strings::Split(text, "\n");
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    if (i && !lines[i].empty()) out += indent;
    out += lines[i];
  }
  return out;
}

// One instance serves one conversion; status is its only state, and the text is passed back up as
// strings. blocks and block handle block elements, inlineOf and children inline ones, and each
// side calls the other where the tree mixes them. The depth argument grows with the tree level,
// which is what bounds this recursion.
class Converter {
 public:
  Status status;

  // The blocks of a container's children.
  std::vector<std::string> blocks(const GumboNode* node, int depth) {
    std::vector<std::string> out;
    std::string inlineText;
    // Ends the current run of inline text. Blanks between two block elements come out of paragraph
    // empty and add no block.
    auto flush = [&] {
      std::string p = paragraph(inlineText);
      if (!p.empty()) out.push_back(std::move(p));
      inlineText.clear();
    };
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && isBlock(child->v.element.tag)) {
        // Text gathered so far must go out before the block, or it would end up after it: x, then
        // a p with y, then z gives three blocks in that order.
        flush();
        std::string b = block(child, depth + 1);
        if (!b.empty()) out.push_back(std::move(b));
      } else {
        inlineText += inlineOf(child, depth + 1);
      }
    }
    flush();
    return out;
  }

 private:
  // Callers return at once on true, but their siblings are still visited, so the walk ends
  // normally and the failure is found in status. Only the first failure is stored.
  bool tooDeep(int depth) {
    if (depth <= kMaxDepth) return false;
    if (status) status = fail(format("html nested deeper than %d elements", kMaxDepth));
    return true;
  }

  // Inline text made into a paragraph: blanks around line breaks dropped,
  // and a line start that Markdown would read as a block marker escaped.
  static std::string paragraph(const std::string& text) {
    // A br arrives here as a newline, while newlines in the source text were already turned into
    // blanks by collapse.
    auto lines = strings::Split(text, "\n");
    std::vector<std::string> kept;
    for (auto& l : lines) kept.push_back(trim(l));
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
    while (!kept.empty() && kept.front().empty()) kept.erase(kept.begin());
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
      std::string l = kept[i];
      if (!l.empty()) {
        // A star is not in this list: escapeInline has already escaped literal ones, so one found
        // here opens emphasis and must stay. The equals sign is, because a line of them would turn
        // the line above into a heading.
        if (l[0] == '#' || l[0] == '>' || l[0] == '-' || l[0] == '+' || l[0] == '=') {
          l.insert(0, "\\");
        } else if (std::isdigit(static_cast<unsigned char>(l[0]))) {
          size_t d = 0;
          while (d < l.size() && std::isdigit(static_cast<unsigned char>(l[d]))) ++d;
          // The backslash goes before the delimiter, since one before a digit would be printed.
          // "1. x" becomes "1\. x", while "2024 x" has no delimiter after its digits and is
          // unchanged.
          if (d < l.size() && (l[d] == '.' || l[d] == ')')) l.insert(d, "\\");
        }
      }
      // Two blanks before the newline are Markdown's hard line break; a bare newline would be only
      // a soft one.
      if (i) out += "  \n";
      out += l;
    }
    return out;
  }

  // Takes the depth of node itself and adds one for its children, so callers pass their own depth
  // on unchanged.
  std::string children(const GumboNode* node, int depth) {
    std::string out;
    const GumboVector& c = node->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) out += inlineOf(static_cast<const GumboNode*>(c.data[i]), depth + 1);
    return out;
  }

  // Blanks at either end shrink to one but are not dropped, because they may separate this text
  // from the inline element beside it. paragraph trims them at the line ends later.
  static std::string collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
      if (isSpace(c)) {
        space = true;
        continue;
      }
      if (space) out += ' ';
      space = false;
      out += c;
    }
    if (space) out += ' ';
    return out;
  }

  // Text for code: nothing is escaped or collapsed, as backslashes are literal inside code, and
  // inner markup such as highlighting spans vanishes while its text stays.
  static std::string rawText(const GumboNode* node) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA)
      return node->v.text.text;
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return "";
    std::string out;
    const GumboVector& c = node->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(c.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BR) out += '\n';
      else out += rawText(child);
    }
    return out;
  }

  static std::string wrap(const std::string& inner, const std::string& mark) {
    std::string t = trim(inner);
    // Marks around nothing would show up as literal stars, so blank content shrinks to a single
    // space and empty content to nothing.
    if (t.empty()) return inner.empty() ? "" : " ";
    // Keep the blanks outside the marks, where Markdown allows them.
    std::string lead = !inner.empty() && isSpace(inner.front()) ? " " : "";
    // Marks next to a blank on their inner side do not open or close emphasis, so " x " in bold
    // becomes " **x** ".
    std::string tail = !inner.empty() && isSpace(inner.back()) ? " " : "";
    return lead + mark + t + mark + tail;
  }

  std::string inlineOf(const GumboNode* node, int depth) {
    // Text nodes count as a level too, so this check comes before the node type is looked at.
    if (tooDeep(depth)) return "";
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        return escapeInline(collapse(node->v.text.text));
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        return "";
    }
    const GumboElement& e = node->v.element;
    if (skipped(e.tag)) return "";
    switch (e.tag) {
      case GUMBO_TAG_BR:
        return "\n";
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        return wrap(children(node, depth), "**");
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        return wrap(children(node, depth), "*");
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
        return wrap(children(node, depth), "~~");
      case GUMBO_TAG_CODE: {
        std::string code = collapse(rawText(node));
        if (code.empty()) return "";
        std::string fence(longestRun(code, '`') + 1, '`');
        // A backtick at either edge would merge with the fence. Markdown strips one blank from
        // each side of a code span, so the padding does not show.
        bool pad = code.front() == '`' || code.back() == '`';
        return fence + (pad ? " " : "") + code + (pad ? " " : "") + fence;
      }
      case GUMBO_TAG_A: {
        std::string text = trim(children(node, depth));
        std::string href = attr(e, "href");
        // An anchor without a target is no link in Markdown, so only its text is kept.
        if (href.empty()) return text;
        return "[" + text + "](" + destination(href) + title(attr(e, "title")) + ")";
      }
      case GUMBO_TAG_IMG: {
        std::string src = attr(e, "src");
        if (src.empty()) return "";
        return "![" + escapeInline(collapse(attr(e, "alt"))) + "](" + destination(src) + title(attr(e, "title")) + ")";
      }
      case GUMBO_TAG_INPUT:
        // The brackets are produced here rather than taken from text, so they escape no further
        // and form a task list mark after the item's "- ". The mere presence of checked counts,
        // even with an empty value.
        if (attr(e, "type") == "checkbox") return gumbo_get_attribute(&e.attributes, "checked") ? "[x]" : "[ ]";
        return "";
      default:
        if (isBlock(e.tag)) {
          // A block inside an inline element: its text runs on inline.
          std::string out;
          // The depth is not raised here, because it already counts node and blocks adds one for
          // the children.
          for (const auto& b : blocks(node, depth)) out += (out.empty() ? "" : " ") + b;
          return out;
        }
        return children(node, depth);
    }
  }

  // A plain URL is returned as it is; blanks, parentheses or angle brackets call for the bracketed
  // form, where a<b becomes <a\<b>. Both callers leave before this on an empty URL.
  static std::string destination(const std::string& url) {
    bool plain = !url.empty();
    for (char c : url)
      if (isSpace(c) || c == '(' || c == ')' || c == '<' || c == '>') plain = false;
    if (plain) return url;
    std::string out = "<";
    for (char c : url) {
      if (c == '<' || c == '>' || c == '\\') out += '\\';
      // The bracketed form may not contain a line break.
      out += c == '\n' || c == '\r' ? ' ' : c;
    }
    return out + ">";
  }

  // Brings its own leading blank, so callers can append it directly to the destination and an
  // absent title adds nothing.
  static std::string title(const std::string& t) {
    if (t.empty()) return "";
    std::string out = " \"";
    for (char c : t) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  std::string list(const GumboNode* node, int depth, bool ordered) {
    long number = 1;
    if (ordered) {
      std::string start = attr(node->v.element, "start");
      if (!start.empty()) {
        char* end = nullptr;
        long n = std::strtol(start.c_str(), &end, 10);
        // Markdown list numbers have at most nine digits and no sign. "7" is used, while "-1",
        // "7a" or an overflowing value leaves the count starting at 1.
        if (end && *end == '\0' && n >= 0 && n < 1000000000) number = n;
      }
    }
    std::vector<std::string> items;
    bool loose = false;
    const GumboVector& c = node->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(c.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      std::vector<std::string> content;
      if (child->v.element.tag == GUMBO_TAG_LI) {
        const GumboVector& lc = child->v.element.children;
        for (unsigned j = 0; j < lc.length; ++j) {
          const auto* g = static_cast<const GumboNode*>(lc.data[j]);
          // A p directly inside an item makes the list loose: blank lines then separate the items
          // and the blocks in them.
          if (g->type == GUMBO_NODE_ELEMENT && g->v.element.tag == GUMBO_TAG_P) loose = true;
        }
        content = blocks(child, depth + 1);
      } else {
        // An element that is not an li, such as a list nested directly in a list, still becomes an
        // item of its own.
        std::string b = isBlock(child->v.element.tag) ? block(child, depth + 1) : paragraph(inlineOf(child, depth + 1));
        if (!b.empty()) content.push_back(b);
      }
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      std::string body = joinBlocks(content, loose ? "\n\n" : "\n");
      // Continuation lines must line up with the text after the marker to belong to the item: two
      // blanks for "- ", four for "10. ".
      items.push_back(marker + indentRest(body, std::string(marker.size(), ' ')));
    }
    return joinBlocks(items, loose ? "\n\n" : "\n");
  }

  // Squeezes a node's blocks onto one line, for table cells and for headings, neither of which can
  // span lines.
  std::string cell(const GumboNode* node, int depth) {
    std::string out;
    for (const auto& b : blocks(node, depth)) out += (out.empty() ? "" : " ") + b;
    // A line break inside a cell would end the row.
    std::string flat;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\n') {
        while (!flat.empty() && flat.back() == ' ') flat.pop_back();
        // The blanks of a hard break were removed just above, so "a  \nb" becomes "a b".
        flat += ' ';
      } else {
        flat += out[i];
      }
    }
    return trim(flat);
  }

  // Recurses through thead, tbody and tfoot with the same three outputs, so all sections add to
  // one table in source order.
  void rows(const GumboNode* node, int depth, std::vector<std::vector<std::string>>& out,
            std::vector<std::string>& align, bool& header) {
    if (tooDeep(depth)) return;
    const GumboVector& c = node->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(c.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      GumboTag t = child->v.element.tag;
      if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) {
        rows(child, depth + 1, out, align, header);
      } else if (t == GUMBO_TAG_TR) {
        std::vector<std::string> row;
        const GumboVector& cc = child->v.element.children;
        for (unsigned j = 0; j < cc.length; ++j) {
          const auto* cl = static_cast<const GumboNode*>(cc.data[j]);
          if (cl->type != GUMBO_NODE_ELEMENT) continue;
          GumboTag ct = cl->v.element.tag;
          if (ct != GUMBO_TAG_TD && ct != GUMBO_TAG_TH) continue;
          // True only while the first row is being read, since a row is added after its cells.
          // That row alone sets the alignment, and a single th in it makes it the header.
          if (out.empty()) {
            header = header || ct == GUMBO_TAG_TH;
            align.push_back(attr(cl->v.element, "align"));
          }
          row.push_back(cell(cl, depth + 2));
        }
        out.push_back(std::move(row));
      }
    }
  }

  std::string table(const GumboNode* node, int depth) {
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> align;
    bool header = false;
    rows(node, depth, all, align, header);
    if (all.empty()) return "";
    size_t width = 0;
    for (const auto& r : all) width = std::max(width, r.size());
    if (width == 0) return "";
    // Never shrinks the vector, as width is at least the first row's length. Added columns get an
    // empty alignment and so a plain "---".
    align.resize(width);
    auto line = [&](const std::vector<std::string>& r) {
      std::string out = "|";
      for (size_t i = 0; i < width; ++i) out += " " + (i < r.size() ? r[i] : std::string()) + " |";
      return out;
    };
    std::vector<std::string> lines;
    size_t first = 0;
    if (header) {
      lines.push_back(line(all[0]));
      first = 1;
    } else {
      // Markdown tables need a header row, so a table without one gets blank header cells and
      // keeps all its rows as data.
      lines.push_back(line(std::vector<std::string>(width)));
    }
    std::string sep = "|";
    for (const auto& a : align) {
      if (a == "center") sep += " :---: |";
      else if (a == "left") sep += " :--- |";
      else if (a == "right") sep += " ---: |";
      else sep += " --- |";
    }
    lines.push_back(sep);
    for (size_t i = first; i < all.size(); ++i) lines.push_back(line(all[i]));
    return joinBlocks(lines, "\n");
  }

  std::string block(const GumboNode* node, int depth) {
    if (tooDeep(depth)) return "";
    const GumboElement& e = node->v.element;
    switch (e.tag) {
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        // The heading tags are consecutive in gumbo's enum, so H3 gives 2 + 1 = 3.
        int level = e.tag - GUMBO_TAG_H1 + 1;
        std::string text = cell(node, depth);
        if (text.empty()) return "";
        return std::string(static_cast<size_t>(level), '#') + " " + text;
      }
      case GUMBO_TAG_HR:
        // Dashes directly under a line of text, as in a tight list item, would turn that line into
        // a heading; stars do not.
        return "* * *";
      case GUMBO_TAG_PRE: {
        std::string code = rawText(node);
        std::string lang;
        const GumboVector& c = e.children;
        for (unsigned i = 0; i < c.length; ++i) {
          const auto* child = static_cast<const GumboNode*>(c.data[i]);
          if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) {
            std::string cls = attr(child->v.element, "class");
            // The prefix is 9 characters long. In "language-go x" the blank is at 11, so 11 - 9 =
            // 2 characters give "go"; without a blank the rest is taken.
            if (cls.starts_with("language-")) lang = cls.substr(9, cls.find(' ') == std::string::npos ? std::string::npos : cls.find(' ') - 9);
          }
        }
        if (lang.empty()) lang = attr(e, "lang");
        // A backtick is not allowed after a backtick fence, and a blank would end the language
        // name.
        for (char& ch : lang)
          if (isSpace(ch) || ch == '`') ch = '-';
        while (!code.empty() && code.back() == '\n') code.pop_back();
        // At least three backticks, and one more than the longest run in the code, so no line of
        // the code can close the block.
        std::string fence(std::max<size_t>(3, longestRun(code, '`') + 1), '`');
        return fence + lang + "\n" + code + "\n" + fence;
      }
      case GUMBO_TAG_UL:
        return list(node, depth, false);
      case GUMBO_TAG_OL:
        return list(node, depth, true);
      case GUMBO_TAG_BLOCKQUOTE: {
        std::string inner = joinBlocks(blocks(node, depth), "\n\n");
        if (inner.empty()) return "";
        std::string out;
        auto lines = strings::Split(inner, "\n");
        for (size_t i = 0; i < lines.size(); ++i) {
          if (i) out += '\n';
          // An empty line still gets its mark; without it the quote would split in two there.
          out += lines[i].empty() ? ">" : "> " + lines[i];
        }
        return out;
      }
      case GUMBO_TAG_TABLE:
        return table(node, depth);
      default:
        if (skipped(e.tag)) return "";
        return joinBlocks(blocks(node, depth), "\n\n");
    }
  }
};

}  // namespace

Result<std::string> Convert(std::string_view html) {
  std::unique_ptr<GumboOutput, OutputDeleter> out(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  // Gumbo repairs malformed HTML instead of rejecting it, so this covers only a missing tree.
  if (!out || !out->root) return fail("parsing the html failed");
  Converter c;
  std::string md = joinBlocks(c.blocks(out->root, 0), "\n\n");
  // Checked after the walk, because a branch that is too deep only yields empty text; the partial
  // result is discarded.
  if (!c.status) return fail(c.status.error());
  return md;
}

}  // namespace korvatine::htmlmd
