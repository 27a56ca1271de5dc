// The HCL lexer: one pass with an explicit stack of modes (plain
// expressions, quoted templates, heredocs), so nesting costs no recursion.

#include <cstdint>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"

namespace korvatine::hcl {

namespace {

// Each byte from 0x80 up counts as a letter, so UTF-8 names pass through without being decoded.
// The parameter is unsigned because a signed char would make these bytes negative and fail the
// comparison.
bool isIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
// The hyphen belongs to identifiers, so "a-b" is one name and a subtraction of names needs blanks
// around the sign.
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Normal is the mode of the bottom frame only. Interp shares its token rules but also watches for
// the "}" that ends the template sequence.
enum class Mode { Normal, Interp, Quoted, Heredoc };

struct Frame {
  Mode mode;
  int braces = 0;         // open "{" inside an interpolation
  std::string marker;     // heredoc
  bool lineStart = true;  // heredoc: at the start of a content line
};

// Each mode function reads from pos_, emits what it finds and pushes or pops frames; run() then
// picks the next function by the frame on top. An object serves for one run, since the tokens are
// moved out at the end.
class Lexer {
 public:
  Lexer(std::string_view src, std::string_view filename) : s_(src), file_(filename) {}

  Result<std::vector<Token>> run() {
    stack_.push_back(Frame{Mode::Normal});
    while (true) {
      // The reference is taken anew in each round because pushing a frame may reallocate the
      // stack.
      Frame& top = stack_.back();
      Status st;
      if (top.mode == Mode::Quoted) {
        st = quoted();
      } else if (top.mode == Mode::Heredoc) {
        st = heredoc();
      } else {
        // normal() reads its first byte unchecked and relies on this test. Strings and heredocs
        // report their own missing end, so any extra frame seen here is an open interpolation or
        // directive.
        if (pos_ >= s_.size()) {
          if (stack_.size() > 1) return fail(error(pos_, "Unterminated template string", "No closing marker was found for the interpolation sequence."));
          break;
        }
        st = normal();
      }
      if (!st) return fail(st.error());
    }
    emit(TokenType::Eof, pos_, pos_);
    return std::move(out_);
  }

 private:
  Error error(size_t at, std::string_view summary, std::string_view detail) const {
    auto [line, col] = position(at);
    std::string where = file_.empty() ? "" : std::string(file_) + ":";
    return Error(format("%s%d,%d: %s; %s", where, line, col, summary, detail));
  }

  // Counts from the start of the text instead of using line_, which only advances with emitted
  // tokens. The scan runs once at most, as the first error ends the lexing.
  std::pair<int, int> position(size_t at) const {
    int line = 1;
    size_t lineBegin = 0;
    for (size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        lineBegin = i + 1;
      }
    }
    return {line, static_cast<int>(at - lineBegin) + 1};
  }

  // The position is stored before the loop moves on, so a token spanning lines carries the line
  // where it begins. For "a\nb" the line end is at 1,2, and "b" then gets 2,1. Bytes skipped
  // without a token must therefore never contain a line end; only blanks and tabs are.
  void emit(TokenType t, size_t b, size_t e) {
    Token tok;
    tok.type = t;
    tok.begin = b;
    tok.end = e;
    tok.line = line_;
    tok.column = static_cast<int>(b - lineBegin_) + 1;
    out_.push_back(tok);
    for (size_t i = b; i < e; ++i) {
      if (s_[i] == '\n') {
        ++line_;
        lineBegin_ = i + 1;
      }
    }
  }

  // Past the end this gives a zero byte, which lets the lookahead below test several bytes without
  // checking the length.
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  // The limit is checked before the push, so the stack never holds more than kMaxDepth frames, the
  // bottom one included.
  Status pushFrame(Frame f) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth))
      return fail(error(pos_, "Nesting too deep", format("Templates may be nested at most %d levels deep.", kMaxDepth)));
    stack_.push_back(std::move(f));
    return {};
  }

  Status normal() {
    Frame& top = stack_.back();
    const size_t b = pos_;
    const unsigned char c = static_cast<unsigned char>(s_[pos_]);
    // Takes the next n bytes as one token starting at b.
    auto one = [&](TokenType t, size_t n = 1) {
      pos_ += n;
      emit(t, b, pos_);
      return Status{};
    };
    if (c == ' ' || c == '\t') {
      ++pos_;
      return {};
    }
    // Both bytes form one line end. A carriage return on its own matches no rule here and is
    // refused as an invalid character.
    if (c == '\r' && at(pos_ + 1) == '\n') return one(TokenType::Newline, 2);
    if (c == '\n') return one(TokenType::Newline);
    if (c == '#' || (c == '/' && at(pos_ + 1) == '/')) {
      // Stops before the line end, which then becomes a Newline token of its own.
      size_t e = pos_;
      while (e < s_.size() && s_[e] != '\n') ++e;
      if (e > pos_ && e < s_.size() && s_[e - 1] == '\r') --e;  // the \r of a \r\n
      pos_ = e;
      emit(TokenType::Comment, b, e);
      return {};
    }
    if (c == '/' && at(pos_ + 1) == '*') {
      size_t e = s_.find("*/", pos_ + 2);
      if (e == std::string_view::npos) return fail(error(b, "Unterminated comment", "There is no closing \"*/\" for this comment."));
      pos_ = e + 2;
      emit(TokenType::Comment, b, pos_);
      return {};
    }
    // A byte-order mark would otherwise start an identifier and hide the
    // first name of the file.
    if (s_.substr(pos_, 3) == "\xEF\xBB\xBF")
      return fail(error(b, "Invalid character", "This character is not used within the language: a byte-order mark (U+FEFF)."));
    if (isIdentStart(c)) {
      size_t e = pos_ + 1;
      while (e < s_.size() && isIdentChar(static_cast<unsigned char>(s_[e]))) ++e;
      return one(TokenType::Ident, e - pos_);
    }
    if (isDigit(c)) {
      size_t e = pos_;
      while (isDigit(at(e))) ++e;
      // The dot belongs to the number only when a digit follows; "1..." stays a number and an
      // ellipsis.
      if (at(e) == '.' && isDigit(at(e + 1))) {
        ++e;
        while (isDigit(at(e))) ++e;
      }
      if (at(e) == 'e' || at(e) == 'E') {
        // The exponent is tried at x, and e moves only once a digit is found: "1e5" is one number,
        // but "1em" gives the number 1 and the name "em".
        size_t x = e + 1;
        if (at(x) == '+' || at(x) == '-') ++x;
        if (isDigit(at(x))) {
          e = x;
          while (isDigit(at(e))) ++e;
        }
      }
      return one(TokenType::Number, e - pos_);
    }
    switch (c) {
      case '"':
        pos_++;
        emit(TokenType::OQuote, b, pos_);
        return pushFrame(Frame{Mode::Quoted});
      case '{':
        // Counting the inner braces keeps the "}" of an object within an interpolation from ending
        // the interpolation.
        if (top.mode == Mode::Interp) ++top.braces;
        return one(TokenType::OBrace);
      case '}':
        // With no inner brace open this "}" ends the sequence, and popping the frame resumes the
        // string or heredoc below it.
        if (top.mode == Mode::Interp && top.braces == 0) {
          stack_.pop_back();
          return one(TokenType::TemplateSeqEnd);
        }
        if (top.mode == Mode::Interp) --top.braces;
        return one(TokenType::CBrace);
      case '~':
        // Inside an inner brace, or outside a template, the tilde falls through to the invalid
        // character error.
        if (top.mode == Mode::Interp && top.braces == 0 && at(pos_ + 1) == '}') {
          stack_.pop_back();
          return one(TokenType::TemplateSeqEnd, 2);
        }
        break;
      case '[': return one(TokenType::OBrack);
      case ']': return one(TokenType::CBrack);
      case '(': return one(TokenType::OParen);
      case ')': return one(TokenType::CParen);
      case ',': return one(TokenType::Comma);
      case '.':
        if (at(pos_ + 1) == '.' && at(pos_ + 2) == '.') return one(TokenType::Ellipsis, 3);
        return one(TokenType::Dot);
      case '=':
        if (at(pos_ + 1) == '=') return one(TokenType::EqualOp, 2);
        if (at(pos_ + 1) == '>') return one(TokenType::FatArrow, 2);
        return one(TokenType::Equal);
      case ':':
        if (at(pos_ + 1) == ':') return one(TokenType::DoubleColon, 2);
        return one(TokenType::Colon);
      case '?': return one(TokenType::Question);
      case '+': return one(TokenType::Plus);
      case '-': return one(TokenType::Minus);
      case '*': return one(TokenType::Star);
      case '/': return one(TokenType::Slash);
      case '%': return one(TokenType::Percent);
      case '!':
        if (at(pos_ + 1) == '=') return one(TokenType::NotEqual, 2);
        return one(TokenType::Bang);
      case '>':
        if (at(pos_ + 1) == '=') return one(TokenType::GreaterEqual, 2);
        return one(TokenType::Greater);
      case '&':
        if (at(pos_ + 1) == '&') return one(TokenType::And, 2);
        break;
      case '|':
        if (at(pos_ + 1) == '|') return one(TokenType::Or, 2);
        break;
      case '<':
        // Two "<" in a row are always read as a heredoc opening, never as two comparison signs.
        if (at(pos_ + 1) == '<') return heredocStart();
        if (at(pos_ + 1) == '=') return one(TokenType::LessEqual, 2);
        return one(TokenType::Less);
      default: break;
    }
    return fail(error(b, "Invalid character", format("This character is not used within the language: %q.", std::string(1, static_cast<char>(c)))));
  }

  // The "-" of "<<-" stays in the token's bytes but is not recorded in the frame, because the
  // closing line may be indented in either form.
  Status heredocStart() {
    const size_t b = pos_;
    size_t i = pos_ + 2;
    if (at(i) == '-') ++i;
    size_t nameBegin = i;
    if (!isIdentStart(static_cast<unsigned char>(at(i))))
      return fail(error(b, "Invalid heredoc", "A heredoc marker must be followed by an identifier."));
    while (i < s_.size() && isIdentChar(static_cast<unsigned char>(s_[i]))) ++i;
    std::string marker(s_.substr(nameBegin, i - nameBegin));
    if (at(i) == '\r') ++i;
    if (at(i) != '\n') return fail(error(b, "Invalid heredoc", "The heredoc marker must be followed by a line end."));
    ++i;
    pos_ = i;
    // The token includes the line end, so the content begins at the start of a line, as the
    // frame's lineStart says.
    emit(TokenType::OHeredoc, b, pos_);
    return pushFrame(Frame{Mode::Heredoc, 0, marker, true});
  }

  // An escape sequence in a quoted template; returns its length.
  Result<size_t> escape(size_t i) const {
    char n = at(i + 1);
    switch (n) {
      case 'n': case 'r': case 't': case '"': case '\\': return 2;
      case 'u':
      case 'U': {
        size_t digits = n == 'u' ? 4 : 8;
        // A string that ends too early fails here as well, since the zero byte that at() gives is
        // no hexadecimal digit.
        for (size_t k = 0; k < digits; ++k)
          if (!isHex(static_cast<unsigned char>(at(i + 2 + k))))
            return fail(error(i, "Invalid escape sequence", "The \\u and \\U escapes need 4 and 8 hexadecimal digits."));
        return 2 + digits;
      }
      default:
        return fail(error(i, "Invalid escape sequence", "The symbol after the backslash is not a known escape."));
    }
  }

  // Reads one stretch of literal text and whatever ends it, the closing quote or a template
  // opening. After the template run() calls it again for the rest, so "a${x}b" between quotes
  // yields the literal a, the interpolation and the literal b.
  Status quoted() {
    const size_t b = pos_;
    size_t i = pos_;
    while (true) {
      if (i >= s_.size() || s_[i] == '\n' || (s_[i] == '\r' && at(i + 1) == '\n')) {
        return fail(error(b, "Unterminated template string", "No closing marker was found for the string."));
      }
      char c = s_[i];
      if (c == '"') break;
      if (c == '\\') {
        auto n = escape(i);
        if (!n) return fail(n.error());
        i += *n;
        continue;
      }
      // Without this skip the second "$" of "$${" would meet the brace and open an interpolation.
      if ((c == '$' || c == '%') && at(i + 1) == c && at(i + 2) == '{') {
        i += 3;
        continue;
      }
      if ((c == '$' || c == '%') && at(i + 1) == '{') break;
      ++i;
    }
    // Empty stretches get no token; an empty string is just its two quotes.
    if (i > b) emit(TokenType::QuotedLit, b, i);
    pos_ = i;
    if (s_[i] == '"') {
      ++pos_;
      emit(TokenType::CQuote, i, pos_);
      stack_.pop_back();
      return {};
    }
    return templateOpen();
  }

  // Expects pos_ at a "$" or "%" followed by "{". The frame of the enclosing string or heredoc
  // stays below the new one and is resumed later.
  Status templateOpen() {
    const size_t b = pos_;
    TokenType t = s_[pos_] == '$' ? TokenType::TemplateInterp : TokenType::TemplateControl;
    pos_ += 2;
    if (at(pos_) == '~') ++pos_;
    emit(t, b, pos_);
    return pushFrame(Frame{Mode::Interp});
  }

  Status heredoc() {
    Frame& top = stack_.back();
    // The marker is looked for only at the start of a line. After an interpolation the flag is
    // still false, so marker text following it on the same line stays content.
    if (top.lineStart) {
      size_t lineEnd = s_.find('\n', pos_);
      size_t e = lineEnd == std::string_view::npos ? s_.size() : lineEnd;
      std::string_view line = s_.substr(pos_, e - pos_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t lead = line.find_first_not_of(" \t");
      // Apart from leading blanks and a carriage return before the line end, the line must be
      // exactly the marker; a trailing blank makes it content. The line end itself is left for
      // normal() to emit.
      if (lead != std::string_view::npos && line.substr(lead) == top.marker) {
        size_t b = pos_;
        pos_ += lead + top.marker.size();
        emit(TokenType::CHeredoc, b, pos_);
        stack_.pop_back();
        return {};
      }
    }
    if (pos_ >= s_.size())
      return fail(error(pos_, "Unterminated template string", "No closing marker was found for the heredoc."));
    const size_t b = pos_;
    size_t i = pos_;
    // Cleared before the scan and set again only by a line end, so stopping at a template leaves
    // it false.
    top.lineStart = false;
    while (i < s_.size()) {
      char c = s_[i];
      if (c == '\n') {
        ++i;
        top.lineStart = true;
        break;
      }
      if ((c == '$' || c == '%') && at(i + 1) == c && at(i + 2) == '{') {
        i += 3;
        continue;
      }
      if ((c == '$' || c == '%') && at(i + 1) == '{') break;
      ++i;
    }
    if (i > b) emit(TokenType::StringLit, b, i);
    pos_ = i;
    // The scan ends in three ways. After a line end the next call checks for the marker, at the
    // end of the text it reports the missing one, and otherwise pos_ stands at a template opening.
    if (!top.lineStart && pos_ < s_.size()) return templateOpen();
    return {};
  }

  // Both are views, so the text and the file name must outlive the lexer.
  std::string_view s_;
  std::string_view file_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t lineBegin_ = 0;
  // The bottom frame is never popped, as only the other three modes pop, so back() is valid
  // throughout the run.
  std::vector<Frame> stack_;
  std::vector<Token> out_;
};

}  // namespace

Result<std::vector<Token>> Lex(std::string_view src, std::string_view filename) { return Lexer(src, filename).run(); }

}  // namespace korvatine::hcl
