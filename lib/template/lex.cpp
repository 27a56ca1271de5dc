/*
 * Cuts template text into items with a state machine. A call of nextItem() starts in plain text or
 * inside an action, as insideAction_ says, and runs lex functions until one stores an item in
 * item_ and returns State::Done. The bytes from start_ to pos_ are the item being built:
 * thisItem() cuts them off as a value, ignore() drops them. line_ follows pos_, and startLine_
 * keeps the line on which the current item begins. An error empties the input, so no text after it
 * is lexed.
 */
#include "lib/template/lex.hpp"

#include <map>

#include "lib/format/format.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::tmpl::parse {

namespace {

// Cannot clash with a decoded rune, as the largest code point is U+10FFFF.
constexpr char32_t kEOF = static_cast<char32_t>(-1);
constexpr char kTrimMarker = '-';
constexpr size_t kTrimMarkerLen = 2;  // marker plus a space
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

// A hit is not final for "break" and "continue": lexIdentifier() still asks the options about
// them.
const std::map<std::string, ItemType, std::less<>>& keywords() {
  static const std::map<std::string, ItemType, std::less<>> k = {
      {".", ItemType::Dot},        {"block", ItemType::Block}, {"break", ItemType::Break},
      {"continue", ItemType::Continue}, {"define", ItemType::Define}, {"else", ItemType::Else},
      {"end", ItemType::End},      {"if", ItemType::If},       {"range", ItemType::Range},
      {"nil", ItemType::Nil},      {"template", ItemType::Template}, {"with", ItemType::With},
  };
  return k;
}

// The space is required: "{{- 3}}" trims the text before it, while "{{-3}}" holds the number -3.
bool hasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == kTrimMarker && isSpace(static_cast<unsigned char>(s[1]));
}

// Looks from the space before the minus, so a caller must stand on that space and not on the
// minus.
bool hasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && isSpace(static_cast<unsigned char>(s[0])) && s[1] == kTrimMarker;
}

// Counts bytes of trailing space: "a \n" gives 2.
size_t rightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && isSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.size() - n;
}

size_t leftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

int countNewlines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Go's %#U: U+0041 'A'.
std::string sharpU(char32_t r) {
  std::string s = format("U+%04X", static_cast<unsigned>(r));
  // An unprintable rune is shown by its code alone, as in U+0001.
  if (unicode::isPrint(r)) {
    s += " '";
    unicode::appendRune(s, r);
    s += "'";
  }
  return s;
}

}  // namespace

bool isAlphaNumeric(char32_t r) { return r == '_' || runes::isLetter(r) || runes::isDigit(r); }

std::string Item::str() const {
  if (type == ItemType::EOF_) return "EOF";
  if (type == ItemType::Error) return val;
  // Relies on the enum order: keyword types stand after ItemType::Keyword.
  if (type > ItemType::Keyword) return "<" + val + ">";
  // Counted and cut in runes, so that no UTF-8 sequence is split: hello world! becomes "hello
  // worl"...
  if (unicode::runeCount(val) > 10) {
    std::string head;
    size_t i = 0;
    for (int n = 0; n < 10; ++n) {
      size_t sz = 1;
      unicode::decodeRune(val, i, sz);
      i += sz;
    }
    head = val.substr(0, i);
    return quote(head) + "...";
  }
  return quote(val);
}

// The lexer keeps only a view of the input, so the caller must keep the text alive. Empty
// delimiters take the defaults; an empty one would match at every position.
Lexer::Lexer(std::string_view input, std::string leftDelim, std::string rightDelim)
    : input_(input), leftDelim_(leftDelim.empty() ? "{{" : std::move(leftDelim)),
      rightDelim_(rightDelim.empty() ? "}}" : std::move(rightDelim)) {}

char32_t Lexer::next() {
  if (pos_ >= input_.size()) {
    // Nothing was consumed here, so atEOF_ turns the backup() that may follow into a no-op.
    atEOF_ = true;
    return kEOF;
  }
  size_t w = 1;
  char32_t r = unicode::decodeRune(input_, pos_, w);
  pos_ += w;
  lastWidth_ = w;
  if (r == '\n') ++line_;
  return r;
}

// Leaves lastWidth_, line_ and atEOF_ alone, so a backup() after it still takes back the last rune
// read by next().
char32_t Lexer::peek() {
  if (pos_ >= input_.size()) return kEOF;
  size_t w = 1;
  return unicode::decodeRune(input_, pos_, w);
}

// Takes back one rune only: lastWidth_ holds the width of the latest next(), and a second call in
// a row would step back by that same width.
void Lexer::backup() {
  if (atEOF_ || pos_ == 0) return;
  pos_ -= lastWidth_;
  if (input_[pos_] == '\n') --line_;
}

// Starts the next item where this one ends. line_ must already count the newlines up to pos_, or
// the next item gets a wrong line.
Item Lexer::thisItem(ItemType t) {
  Item i{t, start_, std::string(input_.substr(start_, pos_ - start_)), startLine_};
  start_ = pos_;
  startLine_ = line_;
  return i;
}

Lexer::State Lexer::emit(ItemType t) { return emitItem(thisItem(t)); }

Lexer::State Lexer::emitItem(Item i) {
  item_ = std::move(i);
  return State::Done;
}

// For text that pos_ jumped over by arithmetic. Newlines read through next() are counted there
// already and would count twice here.
void Lexer::ignore() {
  line_ += countNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  startLine_ = line_;
}

bool Lexer::accept(std::string_view valid) {
  char32_t r = next();
  // The range test comes before the cast to char: without it U+0130 would shrink to 0x30 and pass
  // for the digit 0.
  if (r != kEOF && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
  backup();
  return false;
}

void Lexer::acceptRun(std::string_view valid) {
  for (;;) {
    char32_t r = next();
    if (r != kEOF && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) continue;
    break;
  }
  // Gives back the rune that ended the run; at the end of input there is none, and backup() does
  // nothing.
  backup();
}

Lexer::State Lexer::errorf(std::string msg) {
  item_ = Item{ItemType::Error, start_, std::move(msg), startLine_};
  // The positions return to 0 with the emptied input, as substr() throws for a start beyond the
  // end.
  start_ = 0;
  pos_ = 0;
  input_ = input_.substr(0, 0);
  return State::Done;
}

Item Lexer::nextItem() {
  item_ = Item{ItemType::EOF_, pos_, "EOF", startLine_};
  State state = insideAction_ ? State::InsideAction : State::Text;
  for (;;) {
    switch (state) {
      case State::Text: state = lexText(); break;
      case State::LeftDelim: state = lexLeftDelim(); break;
      case State::Comment: state = lexComment(); break;
      case State::RightDelim: state = lexRightDelim(); break;
      case State::InsideAction: state = lexInsideAction(); break;
      case State::Space: state = lexSpace(); break;
      case State::Identifier: state = lexIdentifier(); break;
      case State::Field: state = lexFieldOrVariable(ItemType::Field); break;
      case State::Variable:
        // A bare "$" is a variable too, so the end of the name is tested before any letter is
        // read.
        state = atTerminator() ? emit(ItemType::Variable) : lexFieldOrVariable(ItemType::Variable);
        break;
      case State::Char: state = lexChar(); break;
      case State::Number: state = lexNumber(); break;
      case State::Quote: state = lexQuote(); break;
      case State::RawQuote: state = lexRawQuote(); break;
      case State::Done: return item_;
    }
  }
}

Lexer::State Lexer::lexText() {
  size_t x = input_.substr(pos_).find(leftDelim_);
  if (x != std::string_view::npos) {
    if (x > 0) {
      pos_ += x;
      size_t trimLength = 0;
      size_t delimEnd = pos_ + leftDelim_.size();
      // The marker after the delimiter trims the text before it: in "a \n{{- x}}" the text item is
      // "a".
      if (hasLeftTrimMarker(input_.substr(delimEnd))) {
        trimLength = rightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trimLength;
      // Counts the kept text only; ignore() below counts the newlines in the trimmed part.
      line_ += countNewlines(input_.substr(start_, pos_ - start_));
      Item i = thisItem(ItemType::Text);
      pos_ += trimLength;
      ignore();
      // Text that was trimmed away completely gives no item, and lexing goes on with the
      // delimiter.
      if (!i.val.empty()) return emitItem(std::move(i));
    }
    return State::LeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    line_ += countNewlines(input_.substr(start_, pos_ - start_));
    return emit(ItemType::Text);
  }
  return emit(ItemType::EOF_);
}

Lexer::State Lexer::lexLeftDelim() {
  pos_ += leftDelim_.size();
  bool trimSpace = hasLeftTrimMarker(input_.substr(pos_));
  size_t afterMarker = trimSpace ? kTrimMarkerLen : 0;
  // A comment is recognised before insideAction_ is set, so it counts as part of the text and
  // yields no delimiter items.
  if (input_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
    pos_ += afterMarker;
    ignore();
    return State::Comment;
  }
  Item i = thisItem(ItemType::LeftDelim);
  insideAction_ = true;
  pos_ += afterMarker;
  ignore();
  parenDepth_ = 0;
  return emitItem(std::move(i));
}

Lexer::State Lexer::lexComment() {
  pos_ += kLeftComment.size();
  size_t x = input_.substr(pos_).find(kRightComment);
  if (x == std::string_view::npos) return errorf("unclosed comment");
  pos_ += x + kRightComment.size();
  bool trimSpace = false;
  if (!atRightDelim(trimSpace)) return errorf("comment ends before closing delimiter");
  // Lines inside the comment count, so that later items carry their true line.
  line_ += countNewlines(input_.substr(start_, pos_ - start_));
  Item i = thisItem(ItemType::Comment);
  if (trimSpace) pos_ += kTrimMarkerLen;
  pos_ += rightDelim_.size();
  if (trimSpace) pos_ += leftTrimLength(input_.substr(pos_));
  ignore();
  if (options.emitComment) return emitItem(std::move(i));
  // Without emitComment the loop in nextItem() simply goes on with the text behind the comment.
  return State::Text;
}

Lexer::State Lexer::lexRightDelim() {
  bool trimSpace = false;
  // lexInsideAction() has already found the delimiter; this call only fetches whether it is
  // trimmed.
  atRightDelim(trimSpace);
  if (trimSpace) {
    pos_ += kTrimMarkerLen;
    ignore();
  }
  pos_ += rightDelim_.size();
  // Cut before the following space is skipped, so the item holds the bare delimiter.
  Item i = thisItem(ItemType::RightDelim);
  if (trimSpace) {
    pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
  }
  insideAction_ = false;
  return emitItem(std::move(i));
}

// Only looks, and moves nothing. trimSpaces is set on both outcomes.
bool Lexer::atRightDelim(bool& trimSpaces) {
  std::string_view rest = input_.substr(pos_);
  if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(rightDelim_)) {
    trimSpaces = true;
    return true;
  }
  trimSpaces = false;
  return rest.starts_with(rightDelim_);
}

Lexer::State Lexer::lexInsideAction() {
  bool trim = false;
  // Tested before reading a rune, since the space and minus of " -}}" would otherwise be lexed as
  // a space and a number.
  if (atRightDelim(trim)) {
    if (parenDepth_ == 0) return State::RightDelim;
    return errorf("unclosed left paren");
  }
  char32_t r = next();
  if (r == kEOF) return errorf("unclosed action");
  if (isSpace(r)) {
    backup();  // keep the space for " -}}"
    return State::Space;
  }
  switch (r) {
    case '=': return emit(ItemType::Assign);
    case ':':
      if (next() != '=') return errorf("expected :=");
      return emit(ItemType::Declare);
    case '|': return emit(ItemType::Pipe);
    case '"': return State::Quote;
    case '`': return State::RawQuote;
    case '$': return State::Variable;
    case '\'': return State::Char;
    case '.':
      if (pos_ < input_.size()) {
        char c = input_[pos_];
        // A digit after the dot makes a number, as in ".5"; otherwise it is a field or the lone
        // dot.
        if (c < '0' || c > '9') return State::Field;
      }
      backup();
      return State::Number;
    case '(':
      ++parenDepth_;
      return emit(ItemType::LeftParen);
    case ')':
      --parenDepth_;
      if (parenDepth_ < 0) return errorf("unexpected right paren");
      return emit(ItemType::RightParen);
    default: break;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    backup();
    return State::Number;
  }
  if (isAlphaNumeric(r)) {
    backup();
    return State::Identifier;
  }
  if (r < 0x80 && unicode::isPrint(r)) return emit(ItemType::Char);
  return errorf("unrecognized character in action: " + sharpU(r));
}

Lexer::State Lexer::lexSpace() {
  int numSpaces = 0;
  for (;;) {
    char32_t r = peek();
    if (r == kEOF || !isSpace(r)) break;
    next();
    ++numSpaces;
  }
  // A trim-marked closing delimiter has a minus after a space.
  std::string_view rest = input_.substr(pos_ - 1);
  if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(rightDelim_)) {
    backup();
    // With one space nothing is left to emit. With more, the earlier ones become a Space item and
    // the last stays for the trimmed delimiter.
    if (numSpaces == 1) return State::InsideAction;
  }
  return emit(ItemType::Space);
}

Lexer::State Lexer::lexIdentifier() {
  for (;;) {
    char32_t r = next();
    if (r != kEOF && isAlphaNumeric(r)) continue;
    backup();
    std::string_view word = input_.substr(start_, pos_ - start_);
    // A word must be followed by something that can end it, so "a#b" fails at the "#".
    if (!atTerminator()) return errorf("bad character " + sharpU(r));
    auto it = keywords().find(word);
    if (it != keywords().end()) {
      ItemType item = it->second;
      // When the option is off, the word stays an ordinary identifier, which lets a function bear
      // that name.
      if ((item == ItemType::Break && !options.breakOK) || (item == ItemType::Continue && !options.continueOK)) {
        return emit(ItemType::Identifier);
      }
      return emit(item);
    }
    if (word[0] == '.') return emit(ItemType::Field);
    if (word == "true" || word == "false") return emit(ItemType::Bool);
    return emit(ItemType::Identifier);
  }
}

Lexer::State Lexer::lexFieldOrVariable(ItemType typ) {
  if (atTerminator()) {
    if (typ == ItemType::Variable) return emit(ItemType::Variable);
    return emit(ItemType::Dot);
  }
  char32_t r;
  for (;;) {
    r = next();
    if (r == kEOF || !isAlphaNumeric(r)) {
      backup();
      break;
    }
  }
  if (!atTerminator()) return errorf("bad character " + sharpU(r));
  return emit(typ);
}

// The right delimiter is compared as text, because a custom one may begin with a character not in
// the list.
bool Lexer::atTerminator() {
  char32_t r = peek();
  if (r != kEOF && isSpace(r)) return true;
  switch (r) {
    case kEOF: case '.': case ',': case '|': case ':': case ')': case '(': return true;
    default: break;
  }
  return input_.substr(pos_).starts_with(rightDelim_);
}

Lexer::State Lexer::lexChar() {
  for (;;) {
    char32_t r = next();
    if (r == '\\') {
      r = next();
      // The escaped character is skipped unseen, so the quote in '\'' does not end the constant.
      if (r != kEOF && r != '\n') continue;
      return errorf("unterminated character constant");
    }
    if (r == kEOF || r == '\n') return errorf("unterminated character constant");
    if (r == '\'') break;
  }
  return emit(ItemType::CharConstant);
}

// Accepts a rough number shape only; the parser decides whether the text has a value.
bool Lexer::scanNumber() {
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) digits = "0123456789abcdefABCDEF_";
    else if (accept("oO")) digits = "01234567_";
    else if (accept("bB")) digits = "01_";
  }
  acceptRun(digits);
  if (accept(".")) acceptRun(digits);
  // The size of the digit set tells the base: 11 characters mean decimal, which takes an "e"
  // exponent, and 23 mean hexadecimal, which takes "p".
  if (digits.size() == 10 + 1 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 16 + 6 + 1 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  accept("i");
  char32_t r = peek();
  if (r != kEOF && isAlphaNumeric(r)) {
    // Takes in the offending character so that the error shows it: "3k" rather than "3".
    next();
    return false;
  }
  return true;
}

Lexer::State Lexer::lexNumber() {
  if (!scanNumber()) return errorf("bad number syntax: " + quote(input_.substr(start_, pos_ - start_)));
  char32_t sign = peek();
  if (sign == '+' || sign == '-') {
    // start_ has not moved, so "1+2i" becomes one item. The second part must be imaginary, which
    // makes "1+2" an error.
    if (!scanNumber() || input_[pos_ - 1] != 'i') {
      return errorf("bad number syntax: " + quote(input_.substr(start_, pos_ - start_)));
    }
    return emit(ItemType::Complex);
  }
  return emit(ItemType::Number);
}

Lexer::State Lexer::lexQuote() {
  for (;;) {
    char32_t r = next();
    if (r == '\\') {
      r = next();
      if (r != kEOF && r != '\n') continue;
      return errorf("unterminated quoted string");
    }
    if (r == kEOF || r == '\n') return errorf("unterminated quoted string");
    if (r == '"') break;
  }
  return emit(ItemType::String);
}

// Newlines are allowed and backslashes have no meaning here; next() keeps the line count right.
Lexer::State Lexer::lexRawQuote() {
  for (;;) {
    char32_t r = next();
    if (r == kEOF) return errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  return emit(ItemType::RawString);
}

}  // namespace korvatine::tmpl::parse
