// The canonical HCL layout: tokens kept as written, the blanks between them
// normalised, lines indented by two spaces per open bracket level, and the
// equals signs and trailing comments of adjacent lines aligned.

#include <algorithm>

#include "lib/hcl/hcl.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::hcl {

namespace {

using T = TokenType;

int bracketChange(T t) {
  switch (t) {
    case T::OBrace: case T::OBrack: case T::OParen: case T::TemplateInterp: case T::TemplateControl: return 1;
    case T::CBrace: case T::CBrack: case T::CParen: case T::TemplateSeqEnd: return -1;
    default: return 0;
  }
}

bool isOperator(T t) {
  switch (t) {
    case T::Plus: case T::Minus: case T::Star: case T::Slash: case T::Percent: case T::EqualOp: case T::NotEqual:
    case T::Less: case T::Greater: case T::LessEqual: case T::GreaterEqual: case T::And: case T::Or: case T::Bang:
      return true;
    default: return false;
  }
}

struct Formatter {
  std::string_view src;
  const std::vector<Token>& toks;

  std::string_view text(const Token& t) const { return src.substr(t.begin, t.end - t.begin); }

  // Whether one blank separates `subject` from `after`; `before` precedes
  // `subject` on the line (null at its start).
  bool spaceAfter(const Token* before, const Token& subject, const Token& after) const {
    T s = subject.type, a = after.type;
    if (a == T::Comment || s == T::Comment) return true;
    if (s == T::Ident && a == T::OParen) return false;
    if (s == T::Dot || a == T::Dot || s == T::DoubleColon || a == T::DoubleColon) return false;
    if (a == T::Comma || a == T::Ellipsis) return false;
    if (s == T::Comma) return true;
    if (s == T::QuotedLit || s == T::StringLit || s == T::OQuote || s == T::OHeredoc || a == T::QuotedLit ||
        a == T::StringLit || a == T::CQuote || a == T::CHeredoc)
      return false;
    if (s == T::Ident && text(subject) == "in" && before != nullptr && before->type == T::Ident) return true;
    if (a == T::OBrack && (s == T::Ident || s == T::Number || bracketChange(s) < 0)) return false;
    if (a == T::OBrack && s == T::Star && before != nullptr && before->type == T::Dot) return false;
    if (s == T::Minus) {
      if (before == nullptr) return false;
      T b = before->type;
      if (bracketChange(b) > 0 || b == T::Equal || b == T::Colon || b == T::Comma || b == T::Question ||
          b == T::FatArrow || isOperator(b))
        return false;
      return true;
    }
    if (s == T::Bang) return false;
    if (s == T::OBrace || a == T::CBrace) return !(s == T::OBrace && a == T::CBrace);
    if ((s == T::TemplateInterp || s == T::TemplateControl) && a == T::OBrace) return true;
    if (s == T::CBrace && a == T::TemplateSeqEnd) return true;
    if (s == T::TemplateSeqEnd && (a == T::TemplateInterp || a == T::TemplateControl)) return false;
    if (bracketChange(s) > 0) return false;
    if (bracketChange(a) < 0) return false;
    return true;
  }

  struct Line {
    std::vector<size_t> toks;
    std::string_view end;           // the line end as written ("" at the end of the text)
    int indent = 0;                 // in spaces
    std::vector<int> spaces;        // blanks before each token after the first
    int assign = -1;                // position of the aligned "=" in toks
    bool multiline = false;         // holds a token spanning lines
    bool leadMultiline = false;     // ... before its "="
  };

  std::string run() {
    std::vector<Line> lines;
    Line cur;
    for (size_t i = 0; i < toks.size(); ++i) {
      const Token& t = toks[i];
      if (t.type == T::Eof) break;
      if (t.type == T::Newline) {
        cur.end = text(t);
        lines.push_back(std::move(cur));
        cur = Line{};
        continue;
      }
      cur.toks.push_back(i);
    }
    if (!cur.toks.empty()) lines.push_back(std::move(cur));

    // Indentation: each line that opens brackets on balance indents the
    // lines after it by one level, however many it opened; closing pops
    // those levels again.
    std::vector<int> stack;
    for (auto& line : lines) {
      if (line.toks.empty()) continue;
      int net = 0;
      for (size_t i : line.toks) net += bracketChange(toks[i].type);
      if (net > 0) {
        line.indent = 2 * static_cast<int>(stack.size());
        stack.push_back(net);
      } else {
        int closed = -net;
        while (closed > 0 && !stack.empty()) {
          if (closed >= stack.back()) {
            closed -= stack.back();
            stack.pop_back();
          } else {
            stack.back() -= closed;
            closed = 0;
          }
        }
        line.indent = 2 * static_cast<int>(stack.size());
      }
    }

    for (auto& line : lines) {
      const size_t n = line.toks.size();
      line.spaces.assign(n, 0);
      int depth = 0;
      for (size_t k = 0; k < n; ++k) {
        const Token& t = toks[line.toks[k]];
        if (text(t).find('\n') != std::string_view::npos) line.multiline = true;
        if (k > 0) {
          const Token* before = k >= 2 ? &toks[line.toks[k - 2]] : nullptr;
          line.spaces[k] = spaceAfter(before, toks[line.toks[k - 1]], t) ? 1 : 0;
        }
        if (t.type == T::Equal && depth == 0 && line.assign < 0 && k > 0) {
          line.assign = static_cast<int>(k);
          line.leadMultiline = line.multiline;
        }
        depth += bracketChange(t.type);
      }
      // A line that opens a value continuing on later lines ("hashes = [")
      // takes no part in the alignment and ends the run before it.
      if (line.assign >= 0) {
        int net = 0;
        for (size_t k = static_cast<size_t>(line.assign); k < n; ++k) {
          net += bracketChange(toks[line.toks[k]].type);
        }
        if (net > 0) line.assign = -1;
      }
    }

    // Equals signs of adjacent attribute lines at one indentation.
    for (size_t i = 0; i < lines.size();) {
      size_t j = i;
      // A line whose value spans lines (a heredoc) may end a run, not continue it.
      while (j < lines.size() && lines[j].assign >= 0 && !lines[j].leadMultiline && lines[j].indent == lines[i].indent &&
             (j == i || !lines[j - 1].multiline))
        ++j;
      if (j - i > 1) {
        size_t widest = 0;
        for (size_t k = i; k < j; ++k) widest = std::max(widest, width(lines[k], 0, lines[k].assign));
        for (size_t k = i; k < j; ++k)
          lines[k].spaces[lines[k].assign] = 1 + static_cast<int>(widest - width(lines[k], 0, lines[k].assign));
      }
      i = j > i ? j : i + 1;
    }

    // Trailing comments of adjacent lines.
    auto trailing = [&](const Line& l) {
      return l.toks.size() > 1 && !l.multiline && toks[l.toks.back()].type == T::Comment;
    };
    for (size_t i = 0; i < lines.size();) {
      size_t j = i;
      while (j < lines.size() && trailing(lines[j])) ++j;
      if (j - i > 1) {
        size_t widest = 0;
        for (size_t k = i; k < j; ++k)
          widest = std::max(widest, lines[k].indent + width(lines[k], 0, static_cast<int>(lines[k].toks.size()) - 1));
        for (size_t k = i; k < j; ++k) {
          size_t w = lines[k].indent + width(lines[k], 0, static_cast<int>(lines[k].toks.size()) - 1);
          lines[k].spaces.back() = 1 + static_cast<int>(widest - w);
        }
      }
      i = j > i ? j : i + 1;
    }

    std::string out;
    out.reserve(src.size() + src.size() / 8);
    for (const auto& line : lines) {
      if (!line.toks.empty()) {
        out.append(static_cast<size_t>(line.indent), ' ');
        for (size_t k = 0; k < line.toks.size(); ++k) {
          out.append(static_cast<size_t>(line.spaces[k]), ' ');
          out += tokenText(toks[line.toks[k]]);
        }
      }
      out += line.end;
    }
    return out;
  }

  std::string_view tokenText(const Token& t) const {
    std::string_view s = text(t);
    if (t.type == T::Comment && (s.starts_with("#") || s.starts_with("//"))) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    }
    return s;
  }

  // Display columns of tokens [from, to) of a line with their blanks.
  size_t width(const Line& l, int from, int to) const {
    size_t w = 0;
    for (int k = from; k < to; ++k) {
      if (k > from) w += static_cast<size_t>(l.spaces[k]);
      w += unicode::runeCount(tokenText(toks[l.toks[k]]));
    }
    return w;
  }
};

}  // namespace

Result<std::string> Format(std::string_view src) {
  auto tokens = Lex(src);
  if (!tokens) return fail(tokens.error());
  return Formatter{src, *tokens}.run();
}

}  // namespace korvatine::hcl
