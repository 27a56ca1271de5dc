// The go.mod reader, editor and formatter.

#include "lib/gomod/modfile.hpp"

#include <algorithm>
#include <map>

#include "lib/format/format.hpp"
#include "lib/gomod/version.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::gomod {

namespace {

// ---- lexer ----------------------------------------------------------------

enum class Tok { Eof, Newline, Comment, EolComment, Ident, String, Punct };

// line and col count from 1 and give the token's first character; col counts runes, not bytes. A
// String token keeps its quotes in text, and parseString() removes them later.
struct Token {
  Tok kind = Tok::Eof;
  std::string text;
  int line = 0;
  int col = 0;
};

// Thrown by Lexer::fail() with the file name and position already in the message. Parse() catches
// it and turns it into a failed Result, so it does not leave this file.
struct SyntaxError {
  std::string message;
};

bool isPunct(char32_t c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',';
}

// next() skips just space, tab and carriage return. The other spaces listed here end an
// identifier, and apart from the line feed they are then refused as unexpected characters.
bool isSpaceRune(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Quotes, "=" and ">" are allowed, so "=>" is an ordinary identifier and a"b is one token, which
// parseString() later refuses where the directive uses it.
bool isIdentRune(char32_t c) { return !isPunct(c) && c != ' ' && !isSpaceRune(c) && unicode::isPrint(c); }

// Keeps references to the file name and the text, so both must outlive it. pos_ is a byte offset
// that moves over whole runes and does not pass the end of the text.
class Lexer {
 public:
  Lexer(const std::string& filename, const std::string& text) : filename_(filename), text_(text) {}

  // The next token; throws SyntaxError.
  Token next() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance();
        continue;
      }
      // The text between the start of the line and the comment decides its kind: in "go 1.21 // x"
      // it is "go 1.21", so this is a suffix; with a lone tab before the comment it trims to
      // nothing and the comment stands alone.
      if (startsWith("//")) {
        Token t = begin(Tok::Comment);
        // A comment alone on its line is a statement of its own; one after
        // tokens is that line's suffix.
        size_t lineStart = text_.rfind('\n', pos_ == 0 ? 0 : pos_ - 1);
        lineStart = (lineStart == std::string::npos || pos_ == 0) ? 0 : lineStart + 1;
        if (pos_ > 0 && text_[pos_ - 1] == '\n') lineStart = pos_;
        bool suffix = !strings::TrimSpace(std::string_view(text_).substr(lineStart, pos_ - lineStart)).empty();
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        t.text = strings::TrimSpace(std::string_view(text_).substr(pos_, end - pos_));
        while (pos_ < end) advance();
        // Because of this, a line that ends in a comment yields no Newline token. The parser
        // relies on it: a Newline that follows a Comment token is a blank line.
        if (pos_ < text_.size()) advance();  // the comment takes its line end
        t.kind = suffix ? Tok::EolComment : Tok::Comment;
        return t;
      }
      if (startsWith("/*")) fail("mod files must use // comments, not /* */ comments");
      break;
    }
    // The position does not move here, so further calls keep returning Eof.
    if (pos_ >= text_.size()) return begin(Tok::Eof);
    char c = text_[pos_];
    if (c == '\n') {
      Token t = begin(Tok::Newline);
      t.text = "\n";
      advance();
      return t;
    }
    if (isPunct(static_cast<unsigned char>(c))) {
      Token t = begin(Tok::Punct);
      t.text = std::string(1, c);
      advance();
      return t;
    }
    // A backquoted string may span lines and has no escapes. A double-quoted one must close on its
    // line, and the rune after a backslash is skipped so that \" does not end it.
    if (c == '"' || c == '`') {
      Token t = begin(Tok::String);
      size_t start = pos_;
      advance();
      for (;;) {
        if (pos_ >= text_.size()) fail("unexpected EOF in string");
        char d = text_[pos_];
        if (d == '\n' && c == '"') fail("unexpected newline in string");
        advance();
        if (d == c) break;
        if (d == '\\' && c == '"') {
          if (pos_ >= text_.size()) fail("unexpected EOF in string");
          advance();
        }
      }
      t.text = text_.substr(start, pos_ - start);
      return t;
    }
    size_t size = 0;
    char32_t r = unicode::decodeRune(text_, pos_, size);
    // An error rune of size 1 is a bad byte. A U+FFFD that is really in the text takes three bytes
    // in UTF-8 and passes this test.
    if (r == unicode::kRuneError && size == 1) fail("invalid UTF-8 encoding");
    if (!isIdentRune(r)) fail(format("unexpected input character %s", describeRune(r)));
    Token t = begin(Tok::Ident);
    size_t start = pos_;
    while (pos_ < text_.size()) {
      // A comment may follow a token without a space: "v1.2.3//indirect" gives the identifier
      // "v1.2.3" and then a comment. A single "/" stays part of the identifier, as module paths
      // need.
      if (startsWith("//")) break;
      if (startsWith("/*")) fail("mod files must use // comments, not /* */ comments");
      r = unicode::decodeRune(text_, pos_, size);
      if (r == unicode::kRuneError && size == 1) fail("invalid UTF-8 encoding");
      if (!isIdentRune(r)) break;
      advance();
    }
    t.text = text_.substr(start, pos_ - start);
    return t;
  }

  // Reports the place the scan has reached, not the start of a token. When the parser calls this,
  // its lookahead token has already been read, so the position lies after that token.
  [[noreturn]] void fail(const std::string& message) const {
    throw SyntaxError{format("%s:%d:%d: %s", filename_, line_, col_, message)};
  }

 private:
  static std::string describeRune(char32_t r) {
    std::string s;
    unicode::appendRune(s, r);
    return unicode::isPrint(r) ? "`" + s + "`" : quote(s);
  }
  bool startsWith(std::string_view p) const { return std::string_view(text_).substr(pos_).starts_with(p); }
  // Must be called before advance(), since it records the current position as the token's start.
  Token begin(Tok kind) const { return Token{kind, "", line_, col_}; }
  // Moves over one rune.
  void advance() {
    // Needs pos_ to be inside the text. ASCII bytes skip the decoder; bytes from 0x80 up are
    // decoded so that a multi-byte rune counts as one column and invalid bytes in strings and
    // comments are refused too.
    size_t size = 1;
    if (static_cast<unsigned char>(text_[pos_]) >= 0x80 &&
        unicode::decodeRune(text_, pos_, size) == unicode::kRuneError && size == 1)
      fail("invalid UTF-8 encoding");
    if (text_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    pos_ += size;
  }

  const std::string& filename_;
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  int col_ = 1;
};

// ---- parser ---------------------------------------------------------------

bool isEOL(const Token& t) { return t.kind == Tok::Eof || t.kind == Tok::Newline || t.kind == Tok::EolComment; }

// Recursive descent with one token of lookahead: tok_ is the next token not yet consumed. The
// constructor already reads the first token and so can throw SyntaxError, which is why Parse()
// creates the parser inside its try block.
class Parser {
 public:
  Parser(const std::string& filename, const std::string& text) : lex_(filename, text) { tok_ = lex_.next(); }

  // Gathers whole-line comments in pending until it is known what they belong to. A statement
  // directly below takes them as its Before comments; a blank line or the end of the file makes
  // them a CommentBlock of their own.
  std::vector<Stmt> file() {
    std::vector<Stmt> stmts;
    std::vector<Comment> pending;
    bool havePending = false;
    for (;;) {
      if (tok_.kind == Tok::Newline) {
        take();
        if (havePending) {
          Stmt s;
          s.kind = Stmt::Kind::CommentBlock;
          s.Comment.Before = std::move(pending);
          stmts.push_back(std::move(s));
          pending.clear();
          havePending = false;
        }
      } else if (tok_.kind == Tok::Comment) {
        pending.push_back(Comment{take().text});
        havePending = true;
      } else if (tok_.kind == Tok::Eof) {
        if (havePending) {
          Stmt s;
          s.kind = Stmt::Kind::CommentBlock;
          s.Comment.Before = std::move(pending);
          stmts.push_back(std::move(s));
        }
        return stmts;
      } else {
        Stmt s = statement();
        if (havePending) {
          // A plain line keeps its comments on the Line, so that they travel with it when
          // addLine() moves it into a block. A block keeps them on the Stmt.
          auto& before = s.kind == Stmt::Kind::Line ? s.line->Comment.Before : s.Comment.Before;
          before = std::move(pending);
          pending.clear();
          havePending = false;
        }
        stmts.push_back(std::move(s));
      }
    }
  }

 private:
  Token take() {
    Token t = std::move(tok_);
    tok_ = lex_.next();
    return t;
  }

  // Ends a line: a suffix comment is kept, a line end or EOF consumed.
  void endLine(Comments& c) {
    // One take() is enough in either case, because the lexer has already consumed the line end
    // behind a suffix comment.
    if (tok_.kind == Tok::EolComment) c.Suffix.push_back(Comment{tok_.text});
    if (tok_.kind != Tok::Eof) take();
  }

  // Reads to the end of the line, unless a "(" turns out to open a block. That is so when "(" is
  // the last token on its line, as in "require (", or when "()" ends the line, which gives an
  // empty block. Elsewhere parentheses are kept as ordinary tokens. The result has at least one
  // token, which Parse() and the editing methods rely on.
  Stmt statement() {
    Token first = take();
    std::vector<std::string> tokens{first.text};
    for (;;) {
      if (isEOL(tok_)) {
        Stmt s;
        s.kind = Stmt::Kind::Line;
        s.line = std::make_shared<Line>();
        s.line->Token = std::move(tokens);
        s.line->Start = first.line;
        endLine(s.line->Comment);
        return s;
      }
      Token t = take();
      if (t.kind == Tok::Punct && t.text == "(") {
        if (isEOL(tok_)) return block(std::move(tokens), first.line);
        if (tok_.kind == Tok::Punct && tok_.text == ")") {
          Token close = take();
          if (isEOL(tok_)) {
            Stmt s;
            s.kind = Stmt::Kind::Block;
            s.Start = first.line;
            s.Token = std::move(tokens);
            endLine(s.RParen);
            return s;
          }
          tokens.push_back(t.text);
          tokens.push_back(close.text);
          continue;
        }
      }
      tokens.push_back(std::move(t.text));
    }
  }

  // Starts with tok_ at the line end behind "(". Comments and blank lines gather in comments and
  // go to the next entry, or to RParen.Before if ")" comes first.
  Stmt block(std::vector<std::string> tokens, int startLine) {
    Stmt s;
    s.kind = Stmt::Kind::Block;
    s.Start = startLine;
    s.Token = std::move(tokens);
    endLine(s.LParen);
    std::vector<Comment> comments;
    for (;;) {
      switch (tok_.kind) {
        case Tok::EolComment:
          take();
          break;
        // A comment takes its own line end and so does an entry, so a Newline seen here is a blank
        // line. Blanks right after "(" are dropped, and a run of them leaves one empty comment.
        case Tok::Newline:
          take();
          // A blank line is kept as an empty comment, once.
          if ((comments.empty() && !s.Lines.empty()) || (!comments.empty() && !comments.back().Token.empty()))
            comments.push_back(Comment{});
          break;
        case Tok::Comment:
          comments.push_back(Comment{take().text});
          break;
        case Tok::Eof:
          // fail() does not return, so this case cannot run into the next one.
          lex_.fail(format("syntax error (unterminated block started at line %d)", startLine));
        case Tok::Punct:
          // ")" closes the block just when it comes first on a line. Other punctuation starts an
          // entry, as "[" does in a retract interval.
          if (tok_.text == ")") {
            take();
            s.RParen.Before = std::move(comments);
            if (!isEOL(tok_)) lex_.fail("syntax error (expected newline after closing paren)");
            endLine(s.RParen);
            return s;
          }
          [[fallthrough]];
        default: {
          // The entry's tokens leave out the verb, which is held once in the block's Token.
          // InBlock records this, and code that indexes Token has to allow for it.
          auto line = std::make_shared<Line>();
          line->InBlock = true;
          line->Start = tok_.line;
          line->Comment.Before = std::move(comments);
          comments.clear();
          while (!isEOL(tok_)) line->Token.push_back(take().text);
          endLine(line->Comment);
          s.Lines.push_back(std::move(line));
        }
      }
    }
  }

  Lexer lex_;
  Token tok_;
};

// ---- directives -----------------------------------------------------------

// The text of a token, which is written back in the form the formatter uses
// (quoted only when it must be).
Result<std::string> parseString(std::string& token) {
  // token is both input and output: "\"example.com/a\"" is returned and stored back without its
  // quotes. Double quotes are the one quoted form accepted; a backquoted token gets past the lexer
  // but is refused below. On failure token is unchanged.
  std::string t = token;
  if (t.starts_with("\"")) {
    auto u = unquote(t);
    if (!u) return fail(errorf("invalid quoted string: %w", u.error()));
    t = *u;
  } else if (t.find_first_of("\"'`") != std::string::npos) {
    return fail("invalid quoted string: unquoted string cannot contain quote");
  }
  token = AutoQuote(t);
  return t;
}

// The module path's major version suffix ("/v2", ".v1" for gopkg.in); ok
// false for a path whose suffix is malformed.
bool splitPathMajor(const std::string& path, std::string& pathMajor) {
  // pathMajor keeps its separator: "gopkg.in/yaml.v3" gives ".v3" and "example.com/m/v2" gives
  // "/v2". A path without a suffix, such as "example.com/m2", succeeds with pathMajor empty.
  pathMajor.clear();
  if (path.starts_with("gopkg.in/")) {
    size_t i = path.size();
    // The digits are looked for before "-unstable", but pathMajor runs to the end of the path, so
    // it keeps that ending for checkPathMajor() to see.
    if (path.ends_with("-unstable")) i -= std::string_view("-unstable").size();
    while (i > 0 && path[i - 1] >= '0' && path[i - 1] <= '9') --i;
    if (i <= 1 || path[i - 1] != 'v' || path[i - 2] != '.') return false;
    pathMajor = path.substr(i - 2);
    return true;
  }
  size_t i = path.size();
  bool dot = false;
  while (i > 0 && ((path[i - 1] >= '0' && path[i - 1] <= '9') || path[i - 1] == '.')) {
    if (path[i - 1] == '.') dot = true;
    --i;
  }
  if (i <= 1 || i == path.size() || path[i - 1] != 'v' || path[i - 2] != '/') return true;
  std::string major = path.substr(i - 2);
  // "/v0", "/v1", "/v02" and "/v2.1" are malformed: majors 0 and 1 are written with no suffix, and
  // a suffix is a single number without a leading zero.
  if (dot || major.size() <= 2 || major[2] == '0' || major == "/v1") return false;
  pathMajor = major;
  return true;
}

// Empty when `v` suits the path's major version suffix, else why not.
std::string checkPathMajor(const std::string& v, const std::string& pathMajor) {
  // The two exceptions come first: an unstable gopkg.in path takes any version, and a ".v1" path
  // also takes versions starting "v0.0.0-".
  if (pathMajor.starts_with(".v") && pathMajor.ends_with("-unstable")) return "";
  if (v.starts_with("v0.0.0-") && pathMajor == ".v1") return "";
  std::string m = Major(v);
  std::string want = pathMajor;
  // Without a suffix, v2.3.0 is refused with "should be v0 or v1, not v2", while
  // v2.3.0+incompatible passes. With a suffix it is the reverse: "/v2" loses its separator, must
  // equal the version's major, and does not allow "+incompatible".
  if (pathMajor.empty()) {
    if (m == "v0" || m == "v1" || Build(v) == "+incompatible") return "";
    want = "v0 or v1";
  } else {
    if (m == pathMajor.substr(1) && Build(v) != "+incompatible") return "";
    want = pathMajor.substr(1);
  }
  return format("version %q invalid: should be %s, not %s", v, want, m);
}

// Gives meaning to parsed lines: fills the File and rewrites tokens in their canonical form.
// Errors are collected rather than thrown, so one run reports several bad lines, and the File may
// be half filled when errors() is not empty. It keeps references to the file name and the File,
// which must outlive it.
class Reader {
 public:
  Reader(const std::string& filename, File& f) : filename_(filename), f_(f) {}

  // verb is passed in because a line inside a block does not carry it. args is a copy for
  // checking, while arg(i) refers to the token in the line itself: what parseString() and
  // version() write through it is what Format() later prints.
  void add(const std::shared_ptr<Line>& line, const std::string& verb) {
    const size_t skip = line->InBlock ? 0 : 1;
    std::vector<std::string> args(line->Token.begin() + static_cast<long>(skip), line->Token.end());
    auto arg = [&](size_t i) -> std::string& { return line->Token[skip + i]; };
    auto errorf = [&](const std::string& msg) { errs_.push_back(format("%s:%d: %s", filename_, line->Start, msg)); };
    auto modErr = [&](const std::string& path, const std::string& msg) {
      errors_of(line, verb + " " + path + ": " + msg);
    };
    if (verb == "module") {
      if (haveModule_) return errorf("repeated module statement");
      if (args.size() != 1) return errorf("usage: module module/path");
      auto s = parseString(arg(0));
      if (!s) return errorf(s.error().message());
      haveModule_ = true;
      f_.Module = *s;
      moduleLine_ = line;
    } else if (verb == "go") {
      if (f_.HasGo) return errorf("repeated go statement");
      if (args.size() != 1) return errorf("go directive expects exactly one argument");
      // The arguments of go and toolchain are used as written, without going through
      // parseString().
      if (!IsGoVersion(args[0])) return errorf(format("invalid go version '%s': must match format 1.23.0", args[0]));
      f_.HasGo = true;
      f_.Go = args[0];
      goLine_ = line;
    } else if (verb == "toolchain") {
      if (haveToolchain_) return errorf("repeated toolchain statement");
      if (args.size() != 1) return errorf("toolchain directive expects exactly one argument");
      // Accepts "default", "go1" and whatever starts with "go1.", but not "go12" or "go2". The
      // pattern is compiled once, on first use.
      static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(^default$|^go1($|\.))");
      if (!re.MatchString(args[0]))
        return errorf(format("invalid toolchain version '%s': must match format go1.23.0 or default", args[0]));
      haveToolchain_ = true;
      f_.Toolchain = args[0];
    } else if (verb == "godebug") {
      // Checked but not stored in the File; the directive lives on in its syntax line. The same
      // goes for exclude, retract, tool and ignore.
      if (args.size() != 1 || args[0].find('=') == std::string::npos) return errorf("usage: godebug key=value");
    } else if (verb == "require" || verb == "exclude") {
      if (args.size() != 2) return errorf(format("usage: %s module/path v1.2.3", verb));
      auto s = parseString(arg(0));
      if (!s) return errorf(s.error().message());
      // An empty result means version() has already recorded the error, so nothing is added here.
      auto v = version(*s, arg(1), line, verb);
      if (v.empty()) return;
      std::string pathMajor;
      if (!splitPathMajor(*s, pathMajor)) return modErr(*s, "invalid module path");
      if (auto why = checkPathMajor(v, pathMajor); !why.empty()) return modErr(*s, why);
      // The entry shares its Line with the syntax tree, which is how SetRequire() can edit the
      // printed text through it.
      if (verb == "require") f_.Requires.push_back(Require{*s, v, isIndirect(*line), line});
    } else if (verb == "replace") {
      replace(line);
    } else if (verb == "retract") {
      retract(line, args);
    } else if (verb == "tool" || verb == "ignore") {
      if (args.size() != 1) return errorf(format("%s directive expects exactly one argument", verb));
      if (auto s = parseString(arg(0)); !s) return errorf(s.error().message());
    } else {
      errorf(format("unknown directive: %s", verb));
    }
  }

  void blockError(int line, const std::string& what) {
    errs_.push_back(format("%s:%d: unknown block type: %s", filename_, line, what));
  }

  const std::vector<std::string>& errors() const { return errs_; }
  std::shared_ptr<Line> moduleLine() const { return moduleLine_; }

 private:
  void errors_of(const std::shared_ptr<Line>& line, const std::string& msg) {
    errs_.push_back(format("%s:%d: %s", filename_, line->Start, msg));
  }

  // Reads the first suffix comment. "// indirect" and "//indirect" count, and so does "//
  // indirect; reason", where the semicolon must be joined to the word and more text must follow.
  // "// indirect reason" does not count.
  static bool isIndirect(const Line& line) {
    if (line.Comment.Suffix.empty()) return false;
    std::string text = line.Comment.Suffix[0].Token;
    if (text.starts_with("//")) text = text.substr(2);
    std::vector<std::string> f;
    for (const auto& part : strings::Split(strings::TrimSpace(text), " "))
      if (!part.empty()) f.push_back(part);
    return (f.size() == 1 && f[0] == "indirect") || (f.size() > 1 && f[0] == "indirect;");
  }

  // The canonical form of a version token, written back into the line; ""
  // after recording an error.
  std::string version(const std::string& path, std::string& token, const std::shared_ptr<Line>& line,
                      const std::string& verb) {
    // parseString() stores the unquoted text in token first; the canonical form replaces it only
    // once the version is known to be valid.
    auto t = parseString(token);
    if (!t) {
      errors_of(line, format("%s %s: %s", verb, path, t.error().message()));
      return "";
    }
    std::string cv = CanonicalVersion(*t);
    if (cv.empty()) {
      errors_of(line, format("%s %s: version %q invalid: must be of the form v1.2.3", verb, path, *t));
      return "";
    }
    token = cv;
    return cv;
  }

  void replace(const std::shared_ptr<Line>& line) {
    std::vector<std::string>& tokens = line->Token;
    size_t skip = line->InBlock ? 0 : 1;
    std::vector<std::string> args(tokens.begin() + static_cast<long>(skip), tokens.end());
    auto errorf = [&](const std::string& msg) { errors_of(line, msg); };
    // arrow is the index of "=>" in args: 1 in "a => ../b", 2 in "a v1.0.0 => b v1.1.0". One or
    // two arguments must follow it, so the second example, with five arguments, is the longest
    // form. The size is tested before args[arrow] is read.
    size_t arrow = 2;
    if (args.size() >= 2 && args[1] == "=>") arrow = 1;
    if (args.size() < arrow + 2 || args.size() > arrow + 3 || args[arrow] != "=>")
      return errorf(
          "usage: replace module/path [v1.2.3] => other/module v1.4\n\t or replace module/path [v1.2.3] => "
          "../local/directory");
    auto s = parseString(tokens[skip]);
    if (!s) return errorf(s.error().message());
    std::string pathMajor;
    if (!splitPathMajor(*s, pathMajor)) return errorf(format("replace %s: invalid module path", *s));
    Replace r;
    r.OldPath = *s;
    r.Syntax = line;
    if (arrow == 2) {
      r.OldVersion = version(*s, tokens[skip + 1], line, "replace");
      if (r.OldVersion.empty()) return;
      if (auto why = checkPathMajor(r.OldVersion, pathMajor); !why.empty())
        return errorf(format("replace %s: %s", *s, why));
    }
    auto ns = parseString(tokens[skip + arrow + 1]);
    if (!ns) return errorf(ns.error().message());
    r.NewPath = *ns;
    // With no version after it, the new path must be a directory; with a version, it must not be
    // one. The replacement is added to the File after all checks have passed.
    if (args.size() == arrow + 2) {
      if (!IsDirectoryPath(*ns)) {
        if (ns->find('@') != std::string::npos)
          return errorf("replacement module must match format 'path version', not 'path@version'");
        return errorf("replacement module without version must be directory path (rooted or starting with . or ..)");
      }
      if (ns->find('\\') != std::string::npos)
        return errorf("replacement directory appears to be Windows path (on a non-windows system)");
    } else {
      r.NewVersion = version(*ns, tokens[skip + arrow + 2], line, "replace");
      if (r.NewVersion.empty()) return;
      if (IsDirectoryPath(*ns)) return errorf(format("replacement module directory path %q cannot have version", *ns));
    }
    f_.Replaces.push_back(std::move(r));
  }

  void retract(const std::shared_ptr<Line>& line, std::vector<std::string>& args) {
    auto errorf = [&](const std::string& msg) { errors_of(line, msg); };
    size_t skip = line->InBlock ? 0 : 1;
    // The returned versions are ignored: the calls are made to store the canonical form in the
    // line and to record errors.
    if (args.size() == 1 && args[0] != "[") {
      version("", line->Token[skip], line, "retract");
      return;
    }
    if (args.size() != 5 || args[0] != "[" || args[2] != "," || args[4] != "]")
      return errorf("usage: retract version or retract [low, high]");
    // "[v1.0.0, v1.9.0]" is five tokens, "[", low, ",", high and "]", so the versions stand at 1
    // and 3.
    version("", line->Token[skip + 1], line, "retract");
    version("", line->Token[skip + 3], line, "retract");
  }

  const std::string& filename_;
  File& f_;
  std::vector<std::string> errs_;
  bool haveModule_ = false;
  bool haveToolchain_ = false;
  std::shared_ptr<Line> moduleLine_;
  std::shared_ptr<Line> goLine_;
};

// ---- printer --------------------------------------------------------------

class Printer {
 public:
  // A statement ends its own line, and the extra newline() between two statements leaves one blank
  // line there. Since newline() does not write a second blank line, statements that already end in
  // one are not pushed further apart.
  void file(const std::vector<Stmt>& stmts) {
    for (size_t i = 0; i < stmts.size(); ++i) {
      const Stmt& s = stmts[i];
      switch (s.kind) {
        case Stmt::Kind::CommentBlock:
          before(s.Comment.Before);
          break;
        case Stmt::Kind::Line:
          line(*s.line);
          newline();
          break;
        case Stmt::Kind::Block:
          block(s);
          newline();
          break;
      }
      if (i + 1 < stmts.size()) newline();
    }
  }

  std::string result() {
    // Moves the buffer out, so it can be called once. Extra line ends are cut back to one, and a
    // text of nothing but line ends becomes empty.
    std::string b = std::move(out_);
    while (!b.empty() && b.back() == '\n' && (b.size() == 1 || b[b.size() - 2] == '\n')) b.pop_back();
    return b;
  }

 private:
  // Puts comments on lines of their own above what comes next. The indentation already written is
  // trimmed first, so col() tells whether real text is on the line; the last newline() indents
  // again for the tokens. An empty comment comes out as a blank line.
  void before(const std::vector<Comment>& comments) {
    if (comments.empty()) return;
    trim();
    if (col() > 0) out_ += '\n';
    out_.append(static_cast<size_t>(margin_), '\t');
    for (const auto& c : comments) {
      out_ += strings::TrimSpace(c.Token);
      newline();
    }
  }

  // Puts one space between tokens, but none after an opening bracket or before a closing one or a
  // comma: "retract", "[", "v1.0.0", ",", "v1.9.0", "]" prints as "retract [v1.0.0, v1.9.0]".
  void tokens(const std::vector<std::string>& toks) {
    std::string sep;
    for (const auto& t : toks) {
      if (t == "," || t == ")" || t == "]" || t == "}") sep.clear();
      out_ += sep;
      out_ += t;
      sep = " ";
      if (t == "(" || t == "[" || t == "{") sep.clear();
    }
  }

  void line(const Line& l) {
    before(l.Comment.Before);
    tokens(l.Token);
    queue(l.Comment.Suffix);
  }

  void block(const Stmt& s) {
    before(s.Comment.Before);
    tokens(s.Token);
    out_ += " ";
    before(s.LParen.Before);
    out_ += "(";
    queue(s.LParen.Suffix);
    // newline() writes the indentation of the line it starts, so the margin must go up before the
    // first entry's newline and come down before the one ahead of ")".
    ++margin_;
    for (const auto& l : s.Lines) {
      newline();
      line(*l);
    }
    --margin_;
    newline();
    before(s.RParen.Before);
    out_ += ")";
    queue(s.RParen.Suffix);
  }

  // Suffix comments wait here because they can be written only when the line is complete; the next
  // newline() puts them out.
  void queue(const std::vector<Comment>& c) { pending_.insert(pending_.end(), c.begin(), c.end()); }

  void newline() {
    if (!pending_.empty()) {
      out_ += " ";
      // The first waiting comment goes behind the text on the same line; further ones get lines of
      // their own at the current margin.
      for (size_t i = 0; i < pending_.size(); ++i) {
        if (i > 0) {
          trim();
          out_ += '\n';
          out_.append(static_cast<size_t>(margin_), '\t');
        }
        out_ += strings::TrimSpace(pending_[i].Token);
      }
      pending_.clear();
    }
    trim();
    size_t n = out_.size();
    // Adds no line end at the very start of the output or after an existing blank line, which
    // keeps blank lines to one in a row.
    if (!(n == 0 || (n >= 2 && out_[n - 1] == '\n' && out_[n - 2] == '\n'))) out_ += '\n';
    out_.append(static_cast<size_t>(margin_), '\t');
  }

  void trim() {
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
  }

  int col() const {
    size_t nl = out_.rfind('\n');
    return static_cast<int>(nl == std::string::npos ? out_.size() : out_.size() - nl - 1);
  }

  std::string out_;
  int margin_ = 0;
  std::vector<Comment> pending_;
};

}  // namespace

// ---- public ---------------------------------------------------------------

bool MustQuote(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    char32_t r = unicode::decodeRune(s, i, size);
    i += size;
    if (r == unicode::kRuneError && size == 1) return true;  // only a quoted form can hold it
    switch (r) {
      case ' ': case '"': case '\'': case '`':
        return true;
      case '(': case ')': case '[': case ']': case '{': case '}': case ',':
        if (s.size() > 1) return true;
        break;
      default:
        if (!unicode::isPrint(r)) return true;
    }
  }
  return s.empty() || s.find("//") != std::string::npos || s.find("/*") != std::string::npos;
}

std::string AutoQuote(const std::string& s) { return MustQuote(s) ? quote(s) : s; }

// Goes by spelling alone and does not look at the disk: "sub/dir" and ".hidden" are not directory
// paths, "./sub" is.
bool IsDirectoryPath(const std::string& p) {
  return p.starts_with("./") || p.starts_with("../") || p.starts_with("/") || p == "." || p == "..";
}

// Works in two stages. A syntax error stops the first at once and is returned alone; errors in
// directives are gathered over the whole file and returned together, one per line.
Result<File> Parse(const std::string& filename, const std::string& text) {
  File f;
  try {
    Parser p(filename, text);
    f.Syntax = p.file();
  } catch (const SyntaxError& e) {
    return fail(e.message);
  }
  Reader r(filename, f);
  for (auto& s : f.Syntax) {
    if (s.kind == Stmt::Kind::Line) {
      r.add(s.line, s.line->Token[0]);
    } else if (s.kind == Stmt::Kind::Block) {
      // A block may have nothing but its verb before "(", so "require x (" is refused and its
      // entries are not read.
      if (s.Token.size() > 1) {
        r.blockError(s.Start, strings::Join(s.Token, " "));
        continue;
      }
      // The entries do not hold the verb, so it is handed down from the block.
      for (auto& l : s.Lines) r.add(l, s.Token[0]);
    }
  }
  if (!r.errors().empty()) return fail(strings::Join(r.errors(), "\n"));
  return f;
}

// Copying the members copies shared pointers, so at first both Files point to the same Lines and
// an edit to one would show in the other. The body gives the copy its own Lines and points
// Requires and Replaces at them.
File::File(const File& other)
    : Module(other.Module),
      Go(other.Go),
      HasGo(other.HasGo),
      Toolchain(other.Toolchain),
      Requires(other.Requires),
      Replaces(other.Replaces),
      Syntax(other.Syntax) {
  // Maps an old Line to its copy. The old pointers stay valid as keys because other still holds
  // those Lines.
  std::map<const Line*, std::shared_ptr<Line>> clones;
  auto clone = [&](std::shared_ptr<Line>& l) {
    if (!l) return;
    auto copy = std::make_shared<Line>(*l);
    clones[l.get()] = copy;
    l = copy;
  };
  for (auto& s : Syntax) {
    clone(s.line);
    for (auto& l : s.Lines) clone(l);
  }
  // Has to run after the cloning above, so that an entry and the syntax tree share one new Line
  // again. A Line that is not in the tree gets a copy of its own.
  auto remap = [&](std::shared_ptr<Line>& l) {
    if (!l) return;
    auto it = clones.find(l.get());
    l = it == clones.end() ? std::make_shared<Line>(*l) : it->second;
  };
  for (auto& r : Requires) remap(r.Syntax);
  for (auto& r : Replaces) remap(r.Syntax);
}

File& File::operator=(const File& other) {
  // The temporary has to bind to the move assignment; with this operator chosen instead, the call
  // would repeat without end.
  if (this != &other) *this = File(other);
  return *this;
}

// Adds a directive, verb first in tokens, next to hint, and returns the Line now in the tree for
// the caller to keep. Without a hint it looks from the end for the last line with the same verb.
// If no place is found, the line goes at the end of the file.
std::shared_ptr<Line> File::addLine(std::shared_ptr<Line> hint, std::vector<std::string> tokens) {
  if (!hint) {
    for (size_t i = Syntax.size(); i-- > 0 && !hint;) {
      const Stmt& s = Syntax[i];
      if (s.kind == Stmt::Kind::Line && !s.line->Token.empty() && s.line->Token[0] == tokens[0]) hint = s.line;
      if (s.kind == Stmt::Kind::Block && s.Token[0] == tokens[0] && !s.Lines.empty()) hint = s.Lines.back();
    }
  }
  // Inserting into Syntax invalidates references to its elements, so the callers return straight
  // away and do not touch s again. kind is not set, which relies on Line being its default.
  auto lineAfter = [&](size_t i) {
    Stmt s;
    s.line = std::make_shared<Line>();
    s.line->Token = tokens;
    auto l = s.line;
    Syntax.insert(Syntax.begin() + static_cast<long>(i + 1), std::move(s));
    return l;
  };
  auto inBlock = [&]() {
    auto l = std::make_shared<Line>();
    l->Token.assign(tokens.begin() + 1, tokens.end());
    l->InBlock = true;
    return l;
  };
  if (hint) {
    for (size_t i = 0; i < Syntax.size(); ++i) {
      Stmt& s = Syntax[i];
      if (s.kind == Stmt::Kind::Line && s.line == hint) {
        if (s.line->Token.empty() || s.line->Token[0] != tokens[0]) return lineAfter(i);
        // Two lines of one verb become a block.
        Stmt b;
        // "require a v1.0.0" plus a second require becomes a block with two entries. The existing
        // Line object is moved, not copied, so entries in Requires that point to it stay valid,
        // and its comments go with it.
        b.kind = Stmt::Kind::Block;
        b.Token = {s.line->Token[0]};
        s.line->Token.erase(s.line->Token.begin());
        s.line->InBlock = true;
        b.Lines.push_back(s.line);
        auto l = inBlock();
        b.Lines.push_back(l);
        s = std::move(b);
        return l;
      }
      if (s.kind == Stmt::Kind::Block) {
        for (size_t j = 0; j < s.Lines.size(); ++j) {
          if (s.Lines[j] != hint) continue;
          // A hint inside a block of another verb puts the new line after the whole block, since
          // an entry there would take on that block's verb.
          if (s.Token[0] != tokens[0]) return lineAfter(i);
          auto l = inBlock();
          s.Lines.insert(s.Lines.begin() + static_cast<long>(j + 1), l);
          return l;
        }
      }
    }
  }
  Stmt s;
  s.line = std::make_shared<Line>();
  s.line->Token = std::move(tokens);
  auto l = s.line;
  Syntax.push_back(std::move(s));
  return l;
}

namespace {
// tokens starts with the verb, which is dropped for a line in a block. Comments are left alone, so
// an indirect marker survives a version change.
void updateLine(Line& line, std::vector<std::string> tokens) {
  if (line.InBlock) tokens.erase(tokens.begin());
  line.Token = std::move(tokens);
}
// An empty Token is the mark of removal. The Line stays in the tree until Cleanup() drops it, and
// code that reads Token[0] before then must test for it.
void markRemoved(Line& line) {
  line.Token.clear();
  line.Comment.Suffix.clear();
}
}  // namespace

// An invalid version is refused before anything changes. Otherwise the first go line is rewritten,
// whether plain or in a block, and one is added if none exists.
Status File::SetGo(const std::string& version) {
  if (!IsGoVersion(version)) return fail(format("invalid language version %q", version));
  for (auto& s : Syntax) {
    auto visit = [&](const std::shared_ptr<Line>& l, bool inBlock) {
      if (l->Token.empty()) return false;
      const std::string& verb = inBlock ? s.Token[0] : l->Token[0];
      if (verb != "go") return false;
      updateLine(*l, {"go", version});
      return true;
    };
    if (s.kind == Stmt::Kind::Line && visit(s.line, false)) {
      Go = version;
      HasGo = true;
      return {};
    }
    if (s.kind == Stmt::Kind::Block)
      for (auto& l : s.Lines)
        if (visit(l, true)) {
          Go = version;
          HasGo = true;
          return {};
        }
  }
  // A new go line goes right after the module line. Where there is no plain module line, hint
  // stays null and addLine() puts it at the end.
  std::shared_ptr<Line> hint;
  for (auto& s : Syntax)
    if (s.kind == Stmt::Kind::Line && !s.line->Token.empty() && s.line->Token[0] == "module") hint = s.line;
  addLine(hint, {"go", version});
  Go = version;
  HasGo = true;
  return {};
}

// Updates the first entry for the path and removes further ones, so one is left. A removed entry
// is reset in place: it stays in Requires with no Syntax, which is why such entries are skipped
// here.
void File::SetRequire(const std::string& path, const std::string& version) {
  bool need = true;
  for (auto& r : Requires) {
    if (r.Path != path || !r.Syntax) continue;
    if (need) {
      r.Version = version;
      updateLine(*r.Syntax, {"require", AutoQuote(path), version});
      need = false;
    } else {
      markRemoved(*r.Syntax);
      r = Require{};
    }
  }
  if (need) Requires.push_back(Require{path, version, false, addLine(nullptr, {"require", AutoQuote(path), version})});
}

// An entry is identified by old path and old version together, and an empty oldVersion matches
// just an entry written without one. The first match is updated and later ones are removed, as in
// SetRequire().
void File::SetReplace(const std::string& oldPath, const std::string& oldVersion, const std::string& newPath,
                      const std::string& newVersion) {
  std::vector<std::string> tokens{"replace", AutoQuote(oldPath)};
  if (!oldVersion.empty()) tokens.push_back(oldVersion);
  tokens.push_back("=>");
  tokens.push_back(AutoQuote(newPath));
  if (!newVersion.empty()) tokens.push_back(newVersion);
  bool need = true;
  std::shared_ptr<Line> hint;
  for (auto& r : Replaces) {
    if (!r.Syntax) continue;
    if (r.OldPath == oldPath && r.OldVersion == oldVersion) {
      if (need) {
        r.NewPath = newPath;
        r.NewVersion = newVersion;
        updateLine(*r.Syntax, tokens);
        need = false;
        continue;
      }
      markRemoved(*r.Syntax);
      r = Replace{};
      continue;
    }
    // Same path but another version: a new line is placed beside the last of these.
    if (r.OldPath == oldPath) hint = r.Syntax;
  }
  if (need) Replaces.push_back(Replace{oldPath, oldVersion, newPath, newVersion, addLine(hint, tokens)});
}

// Drops the lines that SetRequire() and SetReplace() emptied, and the blocks left with no entries.
// Requires and Replaces are not touched, so their reset entries remain.
void File::Cleanup() {
  std::vector<Stmt> kept;
  for (auto& s : Syntax) {
    if (s.kind == Stmt::Kind::Line && s.line->Token.empty()) continue;
    if (s.kind == Stmt::Kind::Block) {
      std::erase_if(s.Lines, [](const std::shared_ptr<Line>& l) { return l->Token.empty(); });
      if (s.Lines.empty()) continue;
      // Comments or a blank line before ")" keep a one-entry block as it is.
      if (s.Lines.size() == 1 && s.RParen.Before.empty()) {
        // A block of one entry becomes a plain line.
        auto l = s.Lines.front();
        // The comments at "(" and ")" go above the line: as its suffix
        // they could turn into its indirect marker.
        std::vector<Comment> before = s.Comment.Before;
        for (const auto* part : {&s.LParen.Suffix, &l->Comment.Before, &s.RParen.Suffix})
          before.insert(before.end(), part->begin(), part->end());
        l->Comment.Before = std::move(before);
        // The verb has to come back as InBlock is cleared, because a plain line carries its own.
        // The Line object is kept, so entries that share it stay valid.
        l->Token.insert(l->Token.begin(), s.Token.begin(), s.Token.end());
        l->InBlock = false;
        Stmt line;
        line.line = l;
        kept.push_back(std::move(line));
        continue;
      }
    }
    kept.push_back(std::move(s));
  }
  Syntax = std::move(kept);
}

// Prints the syntax tree alone. Assigning to Go or to an entry in Requires does not change the
// output; the Set methods update both sides. Call Cleanup() first, or removed lines are still in
// the tree.
std::string File::Format() const {
  Printer p;
  p.file(Syntax);
  return p.result();
}

}  // namespace korvatine::gomod
