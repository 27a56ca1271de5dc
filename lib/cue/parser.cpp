// Lexer and parser of the CUE subset. Commas are implied at the end of a line
// after a token that can end an operand, as in Go and CUE.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "lib/cue/cue.hpp"
#include "lib/cue/internal.hpp"
#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::cue {

namespace {

// Turns CUE source into a syntax tree by recursive descent, with the lexer run on demand one token
// ahead. Parse checks the encoding, then a Parser fills a File; parse methods look at tok_,
// consume it through next and leave the following token in place. Problems are thrown as
// ParseError with a position and become an error result in Parse. String tokens only mark a byte
// range, which is decoded once the tree node exists; each interpolation in it is read by a nested
// Parser over the same source, so offsets keep their meaning.
enum class Tok {
  Eof,
  Comma,  // written, or implied by a line end
  Ident,
  Int,
  Float,
  String,
  Punct,  // text holds the operator
};

// Number tokens fill text too, with prefix and underscores as written. String tokens leave it
// empty, because decodeString works from the source bytes.
struct Token {
  Tok kind = Tok::Eof;
  size_t begin = 0, end = 0;  // the token's bytes; String: the content inside the quotes
  std::string text;           // Ident and Punct: the text
  bool multiline = false;
  bool implied = false;  // an implied comma
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isLetter(c) || isDigit(c); }

// Bounds the native recursion. A pair of parentheses costs two levels, one in parseBinary and one
// in parseUnary, so roughly a hundred nested pairs fit.
constexpr int kMaxDepth = 200;

class Parser {
 public:
  // Works on the range from begin to end of the full source, so positions in a nested parser are
  // still those of the file. The first token is read at once, so construction itself can throw a
  // ParseError.
  Parser(std::string_view src, const std::string& filename, const std::vector<size_t>& lines, size_t begin,
         size_t end, std::vector<Comment>* comments)
      : src_(src), filename_(filename), lines_(lines), pos_(begin), end_(end), comments_(comments) {
    next();
  }

  void parseFile(File& file) {
    file.body.pos = at(0);
    // Keywords are recognised by context: with a colon behind it, package is an ordinary field
    // label.
    if (isIdent("package") && !peekIs(":")) {
      Pos p = at(tok_.begin);
      next();
      if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected package name");
      file.package = tok_.text;
      file.packagePos = p;
      next();
      expectSeparator(Tok::Eof, "");
    }
    while (isIdent("import") && !peekIs(":")) unsupported(tok_.begin, "import");
    parseDecls(file.body, Tok::Eof, "");
    file.body.endLine = at(end_).line;
  }

  ExprPtr parseWholeExpr() {
    ExprPtr e = parseExpr();
    // The end of the range after an operand produces an implied comma before Eof. It is dropped
    // here, while a written comma is still an error.
    if (tok_.kind == Tok::Comma && tok_.implied) next();
    if (tok_.kind != Tok::Eof) fail(tok_.begin, "unexpected " + describe(tok_) + " in interpolation");
    return e;
  }

  [[noreturn]] void fail(size_t offset, const std::string& what) { throw ParseError{at(offset), what}; }
  [[noreturn]] void unsupported(size_t offset, const std::string& what) {
    fail(offset, "unsupported CUE construct: " + what);
  }

 private:
  Pos at(size_t offset) const { return positionOf(lines_, offset); }

  // --- lexer ---

  void next() {
    // The end of the token being left is what parseDecls and parseListElems later use to find the
    // last line of an item.
    prevEnd_ = tok_.end;
    Tok last = tok_.kind;
    // Decided by the token being left, before it is overwritten. A comma is not in the set, so a
    // run of empty lines yields a single implied comma.
    bool canEnd = last == Tok::Ident || last == Tok::Int || last == Tok::Float || last == Tok::String ||
                  (last == Tok::Punct && (tok_.text == ")" || tok_.text == "]" || tok_.text == "}"));
    if (!started_) canEnd = false;
    started_ = true;
    for (;;) {
      if (pos_ >= end_) {
        // End of input counts as a line end, so a last declaration without a line feed is treated
        // like the others; the following call then returns Eof.
        if (canEnd) return setComma(pos_, true);
        tok_ = Token{Tok::Eof, end_, end_};
        return;
      }
      char c = src_[pos_];
      if (c == '\n') {
        if (canEnd) {
          setComma(pos_, true);
          ++pos_;
          return;
        }
        ++pos_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      // The scan stops in front of the line feed, so the next round of the loop still sees it and
      // can imply a comma after a declaration with a trailing comment.
      if (c == '/' && pos_ + 1 < end_ && src_[pos_ + 1] == '/') {
        size_t b = pos_;
        while (pos_ < end_ && src_[pos_] != '\n') ++pos_;
        if (comments_) comments_->push_back(Comment{at(b), std::string(src_.substr(b, pos_ - b))});
        continue;
      }
      break;
    }
    size_t b = pos_;
    char c = src_[pos_];
    // A hash sign starts an identifier when a letter follows, as in #A; the form _#A is picked up
    // two lines below. Before a quote or another hash it is reported further down as a raw string.
    if (isLetter(c) || ((c == '#') && pos_ + 1 < end_ && isLetter(src_[pos_ + 1]))) {
      ++pos_;
      if (c == '_' && pos_ < end_ && src_[pos_] == '#') ++pos_;
      while (pos_ < end_ && isIdentChar(src_[pos_])) ++pos_;
      // This must be caught before the lone underscore is returned, or the text would parse as a
      // disjunction of two tops.
      if (c == '_' && pos_ - b == 1 && src_.substr(pos_, 2) == "|_") {
        unsupported(b, "bottom literal _|_");
      }
      tok_ = Token{Tok::Ident, b, pos_, std::string(src_.substr(b, pos_ - b))};
      return;
    }
    if (isDigit(c) || (c == '.' && pos_ + 1 < end_ && isDigit(src_[pos_ + 1]))) return lexNumber();
    if (c == '"') return lexString();
    if (c == '\'') unsupported(b, "bytes literal");
    if (c == '#' && pos_ + 1 < end_ && (src_[pos_ + 1] == '"' || src_[pos_ + 1] == '#')) unsupported(b, "raw string");
    if (c == ',') {
      ++pos_;
      tok_ = Token{Tok::Comma, b, pos_};
      return;
    }
    // The first match wins, so an operator has to stand before its own prefixes: "..." before "."
    // and "<=" before "<".
    static const char* const kOps[] = {"...", "==", "!=", "<=", ">=", "&&", "||", "=~", "!~", "{", "}", "[", "]",
                                       "(",   ")",  ":",  ".",  "?",  "&",  "|",  "*",  "+",  "-", "!", "<", ">",
                                       "=",   "/",  "@",  ";"};
    for (const char* op : kOps) {
      std::string_view o(op);
      // The view covers the whole source, so the second test keeps a nested parser from matching
      // an operator that runs beyond its range.
      if (src_.substr(pos_, o.size()) == o && pos_ + o.size() <= end_) {
        pos_ += o.size();
        tok_ = Token{Tok::Punct, b, pos_, std::string(o)};
        return;
      }
    }
    fail(b, format("illegal character %q", std::string(1, c)));
  }

  // The token is empty and pos_ stays put; at a line feed the caller steps over it.
  void setComma(size_t at, bool implied) {
    tok_ = Token{Tok::Comma, at, at};
    tok_.implied = implied;
  }

  void lexNumber() {
    size_t b = pos_;
    bool isFloat = false;
    auto digits = [&](auto pred) {
      while (pos_ < end_ && (pred(src_[pos_]) || src_[pos_] == '_')) ++pos_;
    };
    if (src_[pos_] == '0' && pos_ + 1 < end_ && std::string_view("xXoObB").find(src_[pos_ + 1]) != std::string::npos) {
      // Setting this bit lowers an ASCII letter, so X and x give the same base.
      char base = src_[pos_ + 1] | 0x20;
      pos_ += 2;
      digits([base](char ch) {
        if (base == 'x') return isDigit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
        if (base == 'o') return ch >= '0' && ch <= '7';
        return ch == '0' || ch == '1';
      });
    } else {
      digits(isDigit);
      // A dot followed by another dot is left alone, so 1... is read as the number 1 and an
      // ellipsis.
      if (pos_ < end_ && src_[pos_] == '.' && !(pos_ + 1 < end_ && src_[pos_ + 1] == '.')) {
        isFloat = true;
        ++pos_;
        digits(isDigit);
      }
      if (pos_ < end_ && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
        isFloat = true;
        ++pos_;
        if (pos_ < end_ && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
        // An exponent needs a digit after its optional sign, so 1e and 1e+ are rejected.
        if (pos_ >= end_ || !isDigit(src_[pos_])) fail(b, "invalid number");
        digits(isDigit);
      }
    }
    // A letter touching the digits, as in 10K, would otherwise start a separate identifier and
    // lead to a less clear error.
    if (pos_ < end_ && isLetter(src_[pos_])) unsupported(b, "number with a multiplier or suffix");
    tok_ = Token{isFloat ? Tok::Float : Tok::Int, b, pos_, std::string(src_.substr(b, pos_ - b))};
  }

  // Skips a string starting at pos_ (on its opening quote), interpolations included.
  void skipString(int depth) {
    // Counts strings nested through interpolations, apart from depth_, because this recursion
    // happens in the lexer.
    if (depth > kMaxDepth) fail(pos_, "too deeply nested");
    size_t b = pos_;
    bool multi = src_.substr(pos_, 3) == "\"\"\"";
    pos_ += multi ? 3 : 1;
    for (;;) {
      if (pos_ >= end_) fail(b, "string literal not terminated");
      char c = src_[pos_];
      if (!multi && c == '\n') fail(b, "string literal not terminated");
      if (c == '\\') {
        // An interpolation may hold quotes of its own, so it is skipped as a unit before the
        // search for the closing quote goes on.
        if (pos_ + 1 < end_ && src_[pos_ + 1] == '(') {
          pos_ += 2;
          skipInterpolation(b, depth);
          continue;
        }
        // Skipping the escaped byte too keeps \" from ending the string. This may step past end_,
        // which the test at the top of the loop catches.
        pos_ += 2;
        continue;
      }
      if (multi ? src_.substr(pos_, 3) == "\"\"\"" : c == '"') {
        pos_ += multi ? 3 : 1;
        return;
      }
      ++pos_;
    }
  }

  // Skips the expression of an interpolation up to its closing parenthesis.
  void skipInterpolation(size_t stringBegin, int depth) {
    // Entered just behind the opening parenthesis, hence the count of one, and left just behind
    // the matching one. Strings are skipped whole, so in \(a[")"]) the quoted parenthesis is not
    // counted.
    int parens = 1;
    while (parens > 0) {
      if (pos_ >= end_ || src_[pos_] == '\n') fail(stringBegin, "interpolation not terminated");
      char c = src_[pos_];
      if (c == '"') {
        skipString(depth + 1);
        continue;
      }
      if (c == '(') ++parens;
      if (c == ')') --parens;
      ++pos_;
    }
  }

  void lexString() {
    size_t b = pos_;
    bool multi = src_.substr(pos_, 3) == "\"\"\"";
    skipString(0);
    size_t open = multi ? 3 : 1;
    // For "ab" at offset 10, skipString leaves pos_ at 14 and the token spans 11 to 13. The offset
    // of the quote goes into tokenStart_, since begin no longer gives it.
    tok_ = Token{Tok::String, b + open, pos_ - open};
    tok_.multiline = multi;
    tokenStart_ = b;
  }

  // --- helpers ---

  bool isPunct(std::string_view p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
  bool isIdent(std::string_view name) const { return tok_.kind == Tok::Ident && tok_.text == name; }
  // Whether the token after the current one is the punctuation `p` (the lexer state is restored).
  bool peekIs(std::string_view p) {
    Token saved = tok_;
    size_t savedPos = pos_, savedPrev = prevEnd_, savedStart = tokenStart_;
    // Lexing ahead may collect a comment that will be met again when the token is really read, so
    // the list is cut back to this size afterwards.
    size_t savedComments = comments_ ? comments_->size() : 0;
    next();
    bool r = isPunct(p);
    tok_ = saved;
    pos_ = savedPos;
    prevEnd_ = savedPrev;
    tokenStart_ = savedStart;
    if (comments_) comments_->resize(savedComments);
    return r;
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::Eof: return "end of file";
      // The writer typed no comma in this case, so the message names the line end.
      case Tok::Comma: return t.implied ? "newline" : "','";
      case Tok::Ident: return "identifier " + t.text;
      case Tok::Int:
      case Tok::Float: return "number " + t.text;
      case Tok::String: return "string";
      case Tok::Punct: return "'" + t.text + "'";
    }
    return "token";
  }

  void expectPunct(std::string_view p) {
    if (!isPunct(p)) fail(tok_.begin, "expected '" + std::string(p) + "', found " + describe(tok_));
    next();
  }

  // After a declaration or element: a comma, or the closing token.
  void expectSeparator(Tok endKind, std::string_view endPunct) {
    if (tok_.kind == Tok::Comma) {
      next();
      return;
    }
    // An empty endPunct means the list ends at a token kind, otherwise at that punctuation. The
    // closing token is checked but not consumed, so the caller's loop can stop on it.
    bool atEnd = endPunct.empty() ? tok_.kind == endKind : isPunct(endPunct);
    if (!atEnd) fail(tok_.begin, "expected ',' or " + (endPunct.empty() ? std::string("end of file") : "'" + std::string(endPunct) + "'") +
                                     ", found " + describe(tok_));
  }

  // Tying the count to a scope restores it on every return path of the parse methods.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser, size_t offset) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail(offset, "too deeply nested");
    }
    ~DepthGuard() { --p.depth_; }
  };

  // --- declarations ---

  void parseDecls(StructLit& s, Tok endKind, std::string_view endPunct) {
    for (;;) {
      bool atEnd = endPunct.empty() ? tok_.kind == endKind : isPunct(endPunct);
      if (atEnd) return;
      if (tok_.kind == Tok::Eof) fail(tok_.begin, "expected '" + std::string(endPunct) + "', found end of file");
      s.decls.push_back(parseDecl());
      // By now tok_ is already the separator, so the item's last token is found through prevEnd_.
      // That offset is exclusive, hence the step back by one.
      s.decls.back().endLine = at(prevEnd_ == 0 ? 0 : prevEnd_ - 1).line;
      expectSeparator(endKind, endPunct);
    }
  }

  Decl parseDecl() {
    DepthGuard guard(*this, tok_.begin);
    Decl d;
    d.pos = at(tok_.begin);
    if (isPunct("...")) unsupported(tok_.begin, "ellipsis");
    if (isPunct("@")) unsupported(tok_.begin, "attribute");
    // The two peeks let let: 1 and let?: 1 be fields; the same holds for for and if below.
    if (isIdent("let") && !peekIs(":") && !peekIs("?")) {
      next();
      if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected identifier after let");
      d.kind = Decl::Let;
      d.letName = tok_.text;
      next();
      expectPunct("=");
      d.value = parseExpr();
      return d;
    }
    if ((isIdent("for") || isIdent("if")) && !peekIs(":") && !peekIs("?")) {
      d.kind = Decl::Comprehension;
      d.comprehension = parseComprehension();
      return d;
    }
    size_t begin = tok_.begin;
    // A label and an embedded value look alike at first, so both are read as an expression and the
    // token after it decides. The marks ! and = are tested along with the colon so that they reach
    // their own messages in the loop.
    ExprPtr e = parseExpr();
    if (!isPunct(":") && !isPunct("?") && !isPunct("!") && !isPunct("=")) {
      d.kind = Decl::Embed;
      d.value = std::move(e);
      return d;
    }
    d.kind = Decl::Field;
    // For a: b: 1 the first round makes a label of a and reads b; the colon behind b starts a
    // second round, which makes it a label and reads 1. With no colon after 1, that becomes the
    // value.
    for (;;) {
      if (isPunct("=")) unsupported(tok_.begin, "alias");
      if (isPunct("!")) unsupported(tok_.begin, "required field");
      d.labels.push_back(toLabel(std::move(e), begin));
      if (isPunct("?")) {
        d.labels.back().optional = true;
        next();
      }
      expectPunct(":");
      begin = tok_.begin;
      e = parseExpr();
      if (!isPunct(":") && !isPunct("?") && !isPunct("!") && !isPunct("=")) break;
    }
    d.value = std::move(e);
    return d;
  }

  // Rebuilds a label from the expression it was parsed as and takes ownership of it. The offset
  // serves only for error messages.
  Label toLabel(ExprPtr e, size_t offset) {
    Label l;
    l.pos = e->pos;
    switch (e->kind) {
      case Expr::Ident:
        if (e->text == "_") fail(offset, "_ is not a valid label");
        l.kind = Label::Ident;
        l.name = e->text;
        return l;
      // parseOperand turned these words into constants, but they are valid field names, so the
      // spelling is restored.
      case Expr::Null:
      case Expr::Bool:
        l.kind = Label::Ident;
        l.name = e->kind == Expr::Null ? "null" : (e->boolValue ? "true" : "false");
        return l;
      case Expr::String:
        if (e->multiline) fail(offset, "a multi-line string is not a valid label");
        if (e->interpolated) {
          l.kind = Label::Dynamic;
          l.expr = std::move(e);
        } else {
          l.kind = Label::String;
          l.name = e->text;
        }
        return l;
      case Expr::Paren:
        l.kind = Label::Dynamic;
        // The Paren node is dropped and its content kept, which is why the formatter adds the
        // parentheses again for a dynamic label.
        l.expr = std::move(e->x);
        return l;
      // A label in brackets, such as [string], was parsed as a list.
      case Expr::List: unsupported(offset, "pattern constraint");
      default: fail(offset, "invalid label");
    }
  }

  std::unique_ptr<Comprehension> parseComprehension() {
    auto c = std::make_unique<Comprehension>();
    while (isIdent("for") || isIdent("if") || isIdent("let")) {
      Clause cl;
      cl.pos = at(tok_.begin);
      // Copied because next overwrites tok_, and the branches below still need the keyword.
      std::string kw = tok_.text;
      next();
      if (kw == "for") {
        cl.kind = Clause::For;
        if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected identifier after for");
        cl.value = tok_.text;
        next();
        // The first name is taken as the value until a comma shows that it was the key: for k, v
        // in x stores k as value, then moves it to key and stores v. With one name, key stays
        // empty. An implied comma does not count, so both names must share a line.
        if (tok_.kind == Tok::Comma && !tok_.implied) {
          next();
          if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected identifier");
          cl.key = cl.value;
          cl.value = tok_.text;
          next();
        }
        if (!isIdent("in")) fail(tok_.begin, "expected 'in', found " + describe(tok_));
        next();
      } else if (kw == "if") {
        cl.kind = Clause::If;
      } else {
        cl.kind = Clause::Let;
        if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected identifier after let");
        cl.key = tok_.text;
        next();
        expectPunct("=");
      }
      cl.expr = parseExpr();
      c->clauses.push_back(std::move(cl));
    }
    // A clause expression stops at the brace because the brace has precedence 0. A line end after
    // a clause gives an implied comma and so ends up in this error too.
    if (!isPunct("{")) fail(tok_.begin, "expected '{' after comprehension clauses, found " + describe(tok_));
    c->body = parseStruct();
    return c;
  }

  std::unique_ptr<StructLit> parseStruct() {
    auto s = std::make_unique<StructLit>();
    s->pos = at(tok_.begin);
    expectPunct("{");
    parseDecls(*s, Tok::Punct, "}");
    // Must be read before expectPunct moves on to the token after the brace.
    s->endLine = at(tok_.begin).line;
    expectPunct("}");
    return s;
  }

  // --- expressions ---

  static int precedence(const std::string& op) {
    // Higher numbers bind tighter and 0 means the token is not a binary operator. The single bar
    // and ampersand are weakest, so a & b | c groups as (a & b) | c.
    if (op == "|") return 1;
    if (op == "&") return 2;
    if (op == "||") return 3;
    if (op == "&&") return 4;
    if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=" || op == "=~" || op == "!~")
      return 5;
    if (op == "+" || op == "-") return 6;
    if (op == "*" || op == "/") return 7;
    return 0;
  }

  ExprPtr parseExpr() { return parseBinary(1); }

  // Precedence climbing: an operator is taken while it binds at least as tightly as minPrec. In a
  // + b & c the right side of + is read with minimum 7 and stops after b; the sum then becomes the
  // left side of &, whose own right side is read with minimum 3.
  ExprPtr parseBinary(int minPrec) {
    DepthGuard guard(*this, tok_.begin);
    ExprPtr left = parseUnary();
    for (;;) {
      if (tok_.kind != Tok::Punct) return left;
      int prec = precedence(tok_.text);
      if (prec == 0 || prec < minPrec) return left;
      std::string op = tok_.text;
      size_t opAt = tok_.begin;
      if (op == "=~" || op == "!~") unsupported(opAt, "regular expression match");
      if (op == "-" || op == "*" || op == "/") unsupported(opAt, "arithmetic operator " + op);
      next();
      // Asking for one level more on the right makes equal operators group to the left.
      ExprPtr right = parseBinary(prec + 1);
      if (op == "|") {
        auto d = std::make_unique<Expr>();
        d->kind = Expr::Disjunction;
        d->pos = left->pos;
        // A chain is kept flat: a | b | c first makes a node with two alternatives, then c is
        // added to that same node. A disjunction in parentheses is a Paren node and is not merged.
        if (left->kind == Expr::Disjunction) d = std::move(left);
        else addAlternative(*d, std::move(left));
        addAlternative(*d, std::move(right));
        left = std::move(d);
        continue;
      }
      auto b = std::make_unique<Expr>();
      b->kind = Expr::Binary;
      b->pos = left->pos;
      b->text = op;
      b->x = std::move(left);
      b->y = std::move(right);
      left = std::move(b);
    }
  }

  // Removes the default mark and records it separately, keeping alts and defaults equally long: *1
  // | 2 gives the values 1 and 2 with the flags true and false.
  static void addAlternative(Expr& d, ExprPtr alt) {
    bool isDefault = alt->kind == Expr::Unary && alt->text == "*";
    d.alts.push_back(isDefault ? std::move(alt->x) : std::move(alt));
    d.defaults.push_back(isDefault);
  }

  ExprPtr parseUnary() {
    DepthGuard guard(*this, tok_.begin);
    if (tok_.kind == Tok::Punct) {
      // This refers into tok_, so it is valid until next is called; the node's text is copied from
      // it before that.
      const std::string& op = tok_.text;
      if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "!=" || op == "=~" || op == "!~")
        unsupported(tok_.begin, "bound " + op);
      if (op == "-" || op == "+" || op == "!" || op == "*") {
        auto u = std::make_unique<Expr>();
        u->kind = Expr::Unary;
        u->pos = at(tok_.begin);
        u->text = op;
        next();
        u->x = parseUnary();
        return u;
      }
    }
    return parsePrimary();
  }

  ExprPtr parsePrimary() {
    ExprPtr e = parseOperand();
    // Each suffix wraps what was read so far, so a.b[0] is an index into a selector. After a line
    // end the token is an implied comma, so a bracket on the next line does not continue the
    // operand.
    for (;;) {
      if (isPunct(".")) {
        next();
        if (tok_.kind != Tok::Ident) fail(tok_.begin, "expected selector, found " + describe(tok_));
        auto s = std::make_unique<Expr>();
        s->kind = Expr::Selector;
        s->pos = at(tok_.begin);
        s->text = tok_.text;
        s->x = std::move(e);
        next();
        e = std::move(s);
      } else if (isPunct("[")) {
        size_t b = tok_.begin;
        next();
        if (isPunct(":")) unsupported(b, "slice");
        auto i = std::make_unique<Expr>();
        i->kind = Expr::Index;
        i->pos = at(b);
        i->x = std::move(e);
        i->y = parseExpr();
        if (isPunct(":")) unsupported(b, "slice");
        expectPunct("]");
        e = std::move(i);
      } else if (isPunct("(")) {
        unsupported(tok_.begin, "function call");
      } else {
        return e;
      }
    }
  }

  ExprPtr parseOperand() {
    auto e = std::make_unique<Expr>();
    // A string token begins inside its quotes, so the saved offset is used to point at the opening
    // quote.
    e->pos = at(tok_.kind == Tok::String ? tokenStart_ : tok_.begin);
    switch (tok_.kind) {
      case Tok::Int: {
        e->kind = Expr::Int;
        e->text = tok_.text;
        e->intValue = parseInt(tok_.text, tok_.begin);
        next();
        return e;
      }
      case Tok::Float: {
        e->kind = Expr::Float;
        e->text = tok_.text;
        std::string clean;
        // strtod does not know underscores and would stop at the first one.
        for (char c : tok_.text)
          if (c != '_') clean += c;
        e->floatValue = std::strtod(clean.c_str(), nullptr);
        // A literal such as 1e999 converts to infinity and is refused here.
        if (!std::isfinite(e->floatValue)) fail(tok_.begin, "float " + tok_.text + " out of range");
        next();
        return e;
      }
      case Tok::String: {
        // The copy outlives next, which moves the lookahead on; decoding then works from the
        // copied range.
        Token t = tok_;
        next();
        decodeString(*e, t);
        return e;
      }
      case Tok::Ident: {
        if (tok_.text == "true" || tok_.text == "false") {
          e->kind = Expr::Bool;
          e->boolValue = tok_.text == "true";
        } else if (tok_.text == "null") {
          e->kind = Expr::Null;
        } else if (tok_.text == "_") {
          e->kind = Expr::Top;
        } else {
          e->kind = Expr::Ident;
          e->text = tok_.text;
        }
        next();
        return e;
      }
      case Tok::Punct: {
        if (isPunct("{")) {
          e->kind = Expr::Struct;
          e->structLit = parseStruct();
          return e;
        }
        if (isPunct("[")) {
          e->kind = Expr::List;
          next();
          parseListElems(*e);
          return e;
        }
        if (isPunct("(")) {
          e->kind = Expr::Paren;
          next();
          e->x = parseExpr();
          expectPunct(")");
          return e;
        }
        if (isPunct("...")) unsupported(tok_.begin, "ellipsis");
        if (isPunct("@")) unsupported(tok_.begin, "attribute");
        break;
      }
      default: break;
    }
    fail(tok_.begin, "expected operand, found " + describe(tok_));
  }

  void parseListElems(Expr& list) {
    for (;;) {
      if (isPunct("]")) break;
      if (tok_.kind == Tok::Eof) fail(tok_.begin, "expected ']', found end of file");
      if (isPunct("...")) unsupported(tok_.begin, "open list");
      ListElem el;
      el.pos = at(tok_.kind == Tok::String ? tokenStart_ : tok_.begin);
      // An element holds either a comprehension or a value, and the other pointer stays null; code
      // that walks a list has to check which.
      if (isIdent("for") || isIdent("if")) el.comprehension = parseComprehension();
      else el.value = parseExpr();
      el.endLine = at(prevEnd_ == 0 ? 0 : prevEnd_ - 1).line;
      list.elems.push_back(std::move(el));
      expectSeparator(Tok::Punct, "]");
    }
    expectPunct("]");
  }

  int64_t parseInt(const std::string& text, size_t offset) {
    std::string clean;
    for (char c : text)
      if (c != '_') clean += c;
    int base = 10;
    size_t skip = 0;
    // 0x1F gives base 16 and skips two characters, leaving 1F, which is 31. A lone 0 is fine, but
    // 017 is refused instead of being read as octal.
    if (clean.size() > 1 && clean[0] == '0') {
      char b = clean[1] | 0x20;
      if (b == 'x') base = 16, skip = 2;
      else if (b == 'o') base = 8, skip = 2;
      else if (b == 'b') base = 2, skip = 2;
      else fail(offset, "invalid number " + text + " (leading zero)");
    }
    // Catches a prefix with no digits behind it, such as 0x or 0x_.
    if (skip == clean.size()) fail(offset, "invalid number " + text);
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* endp = nullptr;
    unsigned long long v = std::strtoull(clean.c_str() + skip, &endp, base);
    // A minus sign is a separate unary operator, so the digits alone must fit: 9223372036854775808
    // is out of range even behind a minus.
    if (errno == ERANGE || *endp != 0 || v > static_cast<unsigned long long>(INT64_MAX))
      fail(offset, "integer " + text + " out of range");
    return static_cast<int64_t>(v);
  }

  // --- strings ---

  void decodeString(Expr& e, const Token& t) {
    e.kind = Expr::String;
    e.multiline = t.multiline;
    if (!t.multiline) {
      decodeRange(e, t.begin, t.end);
    } else {
      // The content starts on the line after the opening quotes; the closing
      // quotes' indentation is taken off every line.
      if (t.begin >= t.end || src_[t.begin] != '\n') fail(t.begin, "expected newline after multi-line quote");
      size_t lastNl = src_.rfind('\n', t.end - 1);
      // Whatever stands between the last line feed and the closing quotes is the indent; anything
      // but blanks there means the quotes share a line with text.
      std::string_view indent = src_.substr(lastNl + 1, t.end - lastNl - 1);
      if (indent.find_first_not_of(" \t") != std::string::npos)
        fail(t.end, "closing quotes of a multi-line string must be on their own line");
      size_t line = t.begin + 1;
      bool first = true;
      while (line <= lastNl) {
        size_t nl = src_.find('\n', line);
        // Line feeds go between lines, not after the last: two lines holding a and b give "a\nb"
        // with no line feed at the end.
        if (!first) appendText(e, "\n");
        first = false;
        // Empty lines need no indent. The others are decoded one at a time, so an interpolation
        // has to close on its own line.
        if (nl > line) {
          if (src_.substr(line, indent.size()) != indent) fail(line, "invalid whitespace in multi-line string");
          decodeRange(e, line + indent.size(), nl);
        }
        line = nl + 1;
      }
    }
    // A string without interpolation is reduced to text with no parts, so readers choose between
    // the two forms by the interpolated flag.
    if (!e.interpolated) {
      e.text.clear();
      for (auto& p : e.parts) e.text += p.text;
      e.parts.clear();
    }
  }

  // Text joins the last part unless that is an expression, so two text parts do not stand next to
  // each other.
  static void appendText(Expr& e, std::string_view s) {
    if (e.parts.empty() || e.parts.back().expr) e.parts.push_back(StringPart{});
    e.parts.back().text += s;
  }

  void decodeRange(Expr& e, size_t b, size_t end) {
    size_t i = b;
    while (i < end) {
      char c = src_[i];
      if (c != '\\') {
        size_t j = i;
        while (j < end && src_[j] != '\\') ++j;
        appendText(e, src_.substr(i, j - i));
        i = j;
        continue;
      }
      if (i + 1 >= end) fail(i, "unterminated escape");
      char n = src_[i + 1];
      auto simple = [&](const char* s) {
        appendText(e, s);
        i += 2;
      };
      switch (n) {
        case 'n': simple("\n"); break;
        case 't': simple("\t"); break;
        case 'r': simple("\r"); break;
        case 'a': simple("\a"); break;
        case 'b': simple("\b"); break;
        case 'f': simple("\f"); break;
        case 'v': simple("\v"); break;
        case '\\': simple("\\"); break;
        case '"': simple("\""); break;
        case '\'': simple("'"); break;
        case '/': simple("/"); break;
        case 'u':
        case 'U': {
          size_t len = n == 'u' ? 4 : 8;
          if (i + 2 + len > end) fail(i, "invalid escape");
          uint32_t cp = 0;
          for (size_t k = 0; k < len; ++k) {
            char h = src_[i + 2 + k];
            int v = isDigit(h) ? h - '0' : ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') ? (h | 0x20) - 'a' + 10 : -1;
            if (v < 0) fail(i, "invalid escape");
            cp = cp * 16 + v;
          }
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(i, "invalid Unicode code point in escape");
          std::string encoded;
          unicode::appendRune(encoded, static_cast<char32_t>(cp));
          appendText(e, encoded);
          i += 2 + len;
          break;
        }
        case '(': {
          size_t exprBegin = i + 2;
          // The lexer has already moved past this string, so its position is put aside while
          // skipInterpolation borrows pos_ and end_ to find the closing parenthesis, then put
          // back.
          size_t savedPos = pos_, savedEnd = end_;
          pos_ = exprBegin;
          end_ = end;
          skipInterpolation(i, 0);
          size_t exprEnd = pos_ - 1;
          pos_ = savedPos;
          end_ = savedEnd;
          Parser sub(src_, filename_, lines_, exprBegin, exprEnd, nullptr);
          // Handing the depth on keeps nested interpolations under one common limit instead of
          // starting again from zero.
          sub.depth_ = depth_;
          StringPart part;
          part.expr = sub.parseWholeExpr();
          e.parts.push_back(std::move(part));
          e.interpolated = true;
          i = exprEnd + 1;
          break;
        }
        default: fail(i, format("unknown escape sequence \\%s", std::string(1, n)));
      }
    }
  }

  std::string_view src_;
  const std::string& filename_;
  // Like the filename, this is a reference to the caller's object and must outlive the parser;
  // nested parsers share it.
  const std::vector<size_t>& lines_;
  size_t pos_, end_;
  // Null in nested parsers, which then drop comments.
  std::vector<Comment>* comments_;
  Token tok_;
  size_t prevEnd_ = 0;
  size_t tokenStart_ = 0;  // where the current string token's quotes begin
  bool started_ = false;
  int depth_ = 0;
};

}  // namespace

// The first entry is 0 even for empty text, so positionOf has a line to fall back on. "a\nb" gives
// 0 and 2.
std::vector<size_t> lineStarts(std::string_view src) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < src.size(); ++i)
    if (src[i] == '\n') starts.push_back(i + 1);
  return starts;
}

Pos positionOf(const std::vector<size_t>& starts, size_t offset) {
  auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  size_t line = static_cast<size_t>(it - starts.begin());
  return Pos{static_cast<int>(line), static_cast<int>(offset - starts[line - 1] + 1)};
}

std::string positioned(const std::string& filename, Pos p, const std::string& what) {
  return format("%s:%d:%d: %s", filename, p.line, p.col, what);
}

Result<std::shared_ptr<const File>> Parse(std::string_view src, const std::string& filename) {
  auto file = std::make_shared<File>();
  file->filename = filename;
  std::vector<size_t> lines = lineStarts(src);
  // The lexer works on bytes and copies string content unchanged, so the encoding is checked once
  // up front.
  for (size_t i = 0; i < src.size();) {
    size_t size = 1;
    char32_t r = unicode::decodeRune(src, i, size);
    // The size tells a broken byte from a replacement character that is properly encoded in the
    // source, which takes three bytes.
    if (r == unicode::kRuneError && size == 1)
      return fail(positioned(filename, positionOf(lines, i), "illegal UTF-8 encoding"));
    i += size;
  }
  try {
    // Built inside the try block because reading the first token can already throw.
    Parser p(src, filename, lines, 0, src.size(), &file->comments);
    p.parseFile(*file);
  } catch (const ParseError& e) {
    return fail(positioned(filename, e.pos, e.what));
  }
  return std::shared_ptr<const File>(std::move(file));
}

}  // namespace korvatine::cue
