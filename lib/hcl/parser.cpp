// The HCL parser: bodies (attributes and blocks) and the whole expression
// grammar, checked but not evaluated. Recursion is bounded by kMaxDepth.

#include <cstdint>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::hcl {

namespace {

using T = TokenType;

std::string unescapeLiteral(std::string_view s);

class Parser {
 public:
  Parser(std::string_view src, const std::vector<Token>& tokens, std::string_view filename)
      : s_(src), toks_(tokens), file_(filename) {}

  Result<Body> file() {
    Body body;
    if (auto st = parseBody(body, false); !st) return fail(st.error());
    return body;
  }

  // One expression filling the whole token list.
  Status expressionOnly() {
    skipNewlines();
    if (auto st = expr(); !st) return st;
    skipNewlines();
    if (peekRaw().type != T::Eof) return fail(error(peekRaw(), "Extra characters after expression", "An expression was successfully parsed, but extra characters were found after it."));
    return {};
  }

 private:
  // --------------------------------------------------------------- tokens

  const Token& tok(size_t i) const { return toks_[i < toks_.size() ? i : toks_.size() - 1]; }

  // The next significant token (comments always, line ends when inside
  // brackets), without consuming it.
  size_t peekIndex() const {
    size_t i = pos_;
    while (i + 1 < toks_.size()) {
      T t = toks_[i].type;
      if (t == T::Comment || (t == T::Newline && skipNl_)) {
        ++i;
        continue;
      }
      break;
    }
    return i;
  }
  const Token& peekRaw() const { return tok(peekIndex()); }
  T peek() const { return peekRaw().type; }
  size_t next() {
    size_t i = peekIndex();
    pos_ = i + 1 < toks_.size() ? i + 1 : i;
    last_ = i;
    return i;
  }
  std::string_view text(const Token& t) const { return s_.substr(t.begin, t.end - t.begin); }
  bool isKeyword(size_t i, std::string_view kw) const { return tok(i).type == T::Ident && text(tok(i)) == kw; }

  void skipNewlines() {
    while (true) {
      T t = tok(pos_).type;
      if ((t == T::Newline || t == T::Comment) && pos_ + 1 < toks_.size()) {
        ++pos_;
        continue;
      }
      break;
    }
  }

  Error error(const Token& t, std::string_view summary, std::string_view detail) const {
    std::string where = file_.empty() ? "" : std::string(file_) + ":";
    return Error(format("%s%d,%d: %s; %s", where, t.line, t.column, summary, detail));
  }

  Status expect(T type, std::string_view summary, std::string_view detail) {
    if (peek() != type) return fail(error(peekRaw(), summary, detail));
    next();
    return {};
  }

  // Scoped switch of line-end skipping.
  struct NlScope {
    NlScope(Parser& p, bool skip) : p_(p), saved_(p.skipNl_) { p.skipNl_ = skip; }
    ~NlScope() { p_.skipNl_ = saved_; }
    Parser& p_;
    bool saved_;
  };

  struct DepthScope {
    explicit DepthScope(Parser& p) : p_(p) { ++p.depth_; }
    ~DepthScope() { --p_.depth_; }
    Parser& p_;
  };
  Status checkDepth() const {
    if (depth_ > kMaxDepth)
      return fail(error(peekRaw(), "Nesting too deep", format("Blocks and expressions may be nested at most %d levels deep.", kMaxDepth)));
    return {};
  }

  // ----------------------------------------------------------------- bodies

  Status parseBody(Body& body, bool nested) {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    NlScope nl(*this, false);
    while (true) {
      skipNewlines();
      T t = peek();
      if (t == T::Eof) {
        if (nested) return fail(error(peekRaw(), "Unclosed configuration block", "There is no closing brace for this block before the end of the file."));
        return {};
      }
      if (t == T::CBrace && nested) return {};
      if (t != T::Ident)
        return fail(error(peekRaw(), "Argument or block definition required", "An argument or block definition is required here."));
      size_t nameTok = next();
      std::string name(text(tok(nameTok)));
      T after = peek();
      if (after == T::Equal) {
        next();
        Attribute a;
        if (auto st = attributeValue(a, name); !st) return st;
        if (auto st = endOfItem(); !st) return st;
        body.attributes.push_back(std::move(a));
        continue;
      }
      Block b;
      b.type = std::move(name);
      if (auto st = block(b); !st) return st;
      body.blocks.push_back(std::move(b));
    }
  }

  Status attributeValue(Attribute& a, std::string name) {
    a.name = std::move(name);
    size_t first = peekIndex();
    if (auto st = expr(); !st) return st;
    a.firstToken = first;
    a.lastToken = last_;
    a.exprBegin = tok(first).begin;
    a.exprEnd = tok(last_).end;
    return {};
  }

  Status endOfItem() {
    T t = peek();
    if (t == T::Newline || t == T::Eof) {
      if (t == T::Newline) next();
      return {};
    }
    return fail(error(peekRaw(), "Missing newline after argument", "An argument definition must end with a newline."));
  }

  Status block(Block& b) {
    while (true) {
      T t = peek();
      if (t == T::OBrace) break;
      if (t == T::Ident) {
        b.labels.emplace_back(text(tok(next())));
        continue;
      }
      if (t == T::OQuote) {
        next();
        std::string label;
        if (peek() == T::QuotedLit) label = unescapeLiteral(text(tok(next())));
        if (peek() != T::CQuote)
          return fail(error(peekRaw(), "Invalid block label", "Block labels may not contain interpolations."));
        next();
        b.labels.push_back(std::move(label));
        continue;
      }
      return fail(error(peekRaw(), "Invalid block definition", "Either a quoted string block label or an opening brace (\"{\") is expected here."));
    }
    b.openBrace = next();  // "{"
    if (peek() == T::CBrace) {
      b.closeBrace = next();
    } else if (peek() == T::Newline) {
      if (auto st = parseBody(b.body, true); !st) return st;
      b.closeBrace = next();  // "}"
    } else {
      // A block on one line holds at most one attribute.
      if (peek() != T::Ident)
        return fail(error(peekRaw(), "Invalid single-argument block definition", "A single-line block definition must contain a single argument."));
      std::string name(text(tok(next())));
      if (auto st = expect(T::Equal, "Invalid single-argument block definition", "A single-line block definition can contain only a single argument."); !st)
        return st;
      Attribute a;
      if (auto st = attributeValue(a, std::move(name)); !st) return st;
      b.body.attributes.push_back(std::move(a));
      if (auto st = expect(T::CBrace, "Invalid single-argument block definition", "A single-line block definition must end with a closing brace immediately after its single argument."); !st)
        return st;
      b.closeBrace = last_;
    }
    return endOfItem();
  }

  // ------------------------------------------------------------ expressions

  Status expr() {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    if (auto st = binary(0); !st) return st;
    if (peek() == T::Question) {
      next();
      if (auto st = expr(); !st) return st;
      if (auto st = expect(T::Colon, "Missing false expression in conditional", "The conditional operator (...?...:...) requires a false expression, delimited by a colon."); !st)
        return st;
      return expr();
    }
    return {};
  }

  static int levelOf(T t) {
    switch (t) {
      case T::Or: return 0;
      case T::And: return 1;
      case T::EqualOp: case T::NotEqual: return 2;
      case T::Less: case T::Greater: case T::LessEqual: case T::GreaterEqual: return 3;
      case T::Plus: case T::Minus: return 4;
      case T::Star: case T::Slash: case T::Percent: return 5;
      default: return -1;
    }
  }

  Status binary(int level) {
    if (level > 5) return unary();
    if (auto st = binary(level + 1); !st) return st;
    while (levelOf(peek()) == level) {
      next();
      if (auto st = binary(level + 1); !st) return st;
    }
    return {};
  }

  Status unary() {
    if (peek() == T::Minus || peek() == T::Bang) {
      DepthScope d(*this);
      if (auto st = checkDepth(); !st) return st;
      next();
      return unary();
    }
    return postfix();
  }

  Status postfix() {
    if (auto st = primary(); !st) return st;
    while (true) {
      T t = peek();
      if (t == T::Dot) {
        next();
        T n = peek();
        if (n == T::Ident || n == T::Number || n == T::Star) {
          next();
          continue;
        }
        return fail(error(peekRaw(), "Invalid attribute name", "An attribute name is required after a dot."));
      }
      if (t == T::OBrack) {
        NlScope nl(*this, true);
        next();
        if (peek() == T::Star) {
          next();
        } else if (auto st = expr(); !st) {
          return st;
        }
        if (auto st = expect(T::CBrack, "Missing close bracket on index", "The index operator must end with a closing bracket (\"]\")."); !st)
          return st;
        continue;
      }
      return {};
    }
  }

  Status primary() {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    const Token& t = peekRaw();
    switch (t.type) {
      case T::Number: next(); return {};
      case T::Ident: {
        next();
        // A provider function: provider::name::function(...).
        bool scoped = false;
        while (peek() == T::DoubleColon) {
          next();
          if (auto st = expect(T::Ident, "Invalid function name", "A function name must follow \"::\"."); !st) return st;
          scoped = true;
        }
        if (peek() == T::OParen) return call();
        if (scoped) return fail(error(peekRaw(), "Missing function call", "A name with \"::\" must be called."));
        return {};
      }
      case T::OParen: {
        NlScope nl(*this, true);
        next();
        if (auto st = expr(); !st) return st;
        return expect(T::CParen, "Unbalanced parentheses", "Expected a closing parenthesis to terminate the expression.");
      }
      case T::OBrack: return tuple();
      case T::OBrace: return object();
      case T::OQuote: {
        next();
        return templateBody(T::CQuote);
      }
      case T::OHeredoc: {
        next();
        return templateBody(T::CHeredoc);
      }
      default:
        return fail(error(t, "Invalid expression", "Expected the start of an expression, but found an invalid expression token."));
    }
  }

  Status call() {
    NlScope nl(*this, true);
    next();  // "("
    if (peek() == T::CParen) {
      next();
      return {};
    }
    while (true) {
      if (auto st = expr(); !st) return st;
      if (peek() == T::Ellipsis) next();
      if (peek() == T::Comma) {
        next();
        if (peek() == T::CParen) break;
        continue;
      }
      break;
    }
    return expect(T::CParen, "Missing argument separator", "A comma is required to separate each function argument from the next.");
  }

  bool forIntro() const {
    size_t i = peekIndex();
    if (!isKeyword(i, "for")) return false;
    size_t j = i + 1;
    while (j < toks_.size() && (toks_[j].type == T::Newline || toks_[j].type == T::Comment)) ++j;
    return tok(j).type == T::Ident;
  }

  Status forExpr(bool object) {
    next();  // "for"
    if (auto st = expect(T::Ident, "Invalid 'for' expression", "For expression requires a variable name after 'for'."); !st) return st;
    if (peek() == T::Comma) {
      next();
      if (auto st = expect(T::Ident, "Invalid 'for' expression", "For expression requires a value variable name after comma."); !st) return st;
    }
    if (!isKeyword(peekIndex(), "in")) return fail(error(peekRaw(), "Invalid 'for' expression", "For expression requires the 'in' keyword after its name declarations."));
    next();
    if (auto st = expr(); !st) return st;
    if (auto st = expect(T::Colon, "Invalid 'for' expression", "For expression requires a colon after the collection expression."); !st) return st;
    if (auto st = expr(); !st) return st;
    if (object) {
      if (auto st = expect(T::FatArrow, "Invalid 'for' expression", "Key expression in 'for' expression must be followed by a value expression (\"=>\")."); !st)
        return st;
      if (auto st = expr(); !st) return st;
      if (peek() == T::Ellipsis) next();
    }
    if (isKeyword(peekIndex(), "if")) {
      next();
      if (auto st = expr(); !st) return st;
    }
    T close = object ? T::CBrace : T::CBrack;
    return expect(close, "Invalid 'for' expression", "Extra characters after the end of the 'for' expression.");
  }

  Status tuple() {
    NlScope nl(*this, true);
    next();  // "["
    if (forIntro()) return forExpr(false);
    while (peek() != T::CBrack) {
      if (auto st = expr(); !st) return st;
      if (peek() == T::Comma) {
        next();
        continue;
      }
      if (peek() != T::CBrack)
        return fail(error(peekRaw(), "Missing item separator", "Expected a comma to mark the beginning of the next item."));
    }
    next();
    return {};
  }

  Status object() {
    NlScope nl(*this, true);
    next();  // "{"
    if (forIntro()) return forExpr(true);
    while (true) {
      skipNewlines();
      if (peek() == T::CBrace) break;
      {
        NlScope item(*this, false);
        if (auto st = expr(); !st) return st;
        if (peek() != T::Equal && peek() != T::Colon)
          return fail(error(peekRaw(), "Missing key/value separator", "Expected an equals sign (\"=\") to mark the beginning of the attribute value."));
        next();
        if (auto st = expr(); !st) return st;
        T t = peek();
        if (t == T::Comma || t == T::Newline) {
          next();
        } else if (t != T::CBrace) {
          return fail(error(peekRaw(), "Missing attribute separator", "Expected a newline or comma to mark the beginning of the next attribute."));
        }
      }
    }
    next();
    return {};
  }

  // Template contents up to the closing quote or heredoc marker.
  Status templateBody(T close) {
    NlScope nl(*this, false);
    std::vector<std::string_view> open;  // "if" / "for" directives
    while (true) {
      const Token& t = tok(pos_);
      if (t.type == close) {
        if (!open.empty())
          return fail(error(t, "Unterminated template directive", format("The %%{%s} directive is not closed.", open.back())));
        next();
        return {};
      }
      switch (t.type) {
        case T::QuotedLit:
        case T::StringLit: ++pos_; break;
        case T::TemplateInterp: {
          ++pos_;
          NlScope inner(*this, true);
          if (auto st = expr(); !st) return st;
          if (auto st = expect(T::TemplateSeqEnd, "Extra characters after interpolation expression", "Expected a closing brace to end the interpolation expression."); !st)
            return st;
          break;
        }
        case T::TemplateControl: {
          ++pos_;
          NlScope inner(*this, true);
          if (auto st = directive(open); !st) return st;
          if (auto st = expect(T::TemplateSeqEnd, "Extra characters in template directive", "Expected a closing brace to end the directive."); !st) return st;
          break;
        }
        default:
          return fail(error(t, "Invalid template", "Unexpected token in a template."));
      }
    }
  }

  Status directive(std::vector<std::string_view>& open) {
    size_t i = peekIndex();
    if (isKeyword(i, "if")) {
      next();
      open.push_back("if");
      return expr();
    }
    if (isKeyword(i, "for")) {
      next();
      if (auto st = expect(T::Ident, "Invalid 'for' directive", "For directive requires a variable name after 'for'."); !st) return st;
      if (peek() == T::Comma) {
        next();
        if (auto st = expect(T::Ident, "Invalid 'for' directive", "For directive requires a value variable name after comma."); !st) return st;
      }
      if (!isKeyword(peekIndex(), "in")) return fail(error(peekRaw(), "Invalid 'for' directive", "For directive requires an 'in' keyword after the names."));
      next();
      open.push_back("for");
      return expr();
    }
    if (isKeyword(i, "else")) {
      if (open.empty() || open.back() != "if") return fail(error(tok(i), "Unexpected else directive", "An else directive must follow an if directive."));
      next();
      return {};
    }
    if (isKeyword(i, "endif") || isKeyword(i, "endfor")) {
      std::string_view want = isKeyword(i, "endif") ? "if" : "for";
      if (open.empty() || open.back() != want)
        return fail(error(tok(i), "Unexpected end directive", "The end directive matches no open directive."));
      open.pop_back();
      next();
      return {};
    }
    return fail(error(tok(i), "Invalid template directive", "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning of a %{ sequence."));
  }

  std::string_view s_;
  const std::vector<Token>& toks_;
  std::string_view file_;
  size_t pos_ = 0;
  size_t last_ = 0;
  bool skipNl_ = false;
  int depth_ = 0;
};

// Decodes the escapes of a literal part of a quoted template.
std::string unescapeLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
        case 'U': {
          size_t digits = n == 'u' ? 4 : 8;
          if (i + digits < s.size()) {
            std::string hex(s.substr(i + 1, digits));
            char32_t r = static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16));
            if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = unicode::kRuneError;
            unicode::appendRune(out, r);
            i += digits;
          }
          break;
        }
        default: out += n;
      }
      continue;
    }
    if ((c == '$' || c == '%') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == '{') {
      out += c;
      out += '{';
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string decodeLiteral(std::string_view s);
std::string decodeLiteral(std::string_view s) { return unescapeLiteral(s); }

Result<File> Parse(std::string_view src, std::string_view filename) {
  auto tokens = Lex(src, filename);
  if (!tokens) return fail(tokens.error());
  File f;
  f.src = std::string(src);
  f.tokens = std::move(*tokens);
  Parser p(f.src, f.tokens, filename);
  auto body = p.file();
  if (!body) return fail(body.error());
  f.body = std::move(*body);
  return f;
}

Status ParseExpression(std::string_view src) {
  auto tokens = Lex(src);
  if (!tokens) return fail(tokens.error());
  Parser p(src, *tokens, "");
  return p.expressionOnly();
}

}  // namespace korvatine::hcl
