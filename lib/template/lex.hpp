#pragma once
// The template lexer: turns text into items, one at a time, as the parser asks.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvatine::tmpl::parse {

enum class ItemType : std::uint8_t {
  Error,
  Bool,
  Char,
  CharConstant,
  Comment,
  Complex,
  Assign,
  Declare,
  EOF_,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  // Keywords follow.
  Keyword,
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type = ItemType::EOF_;
  size_t pos = 0;
  std::string val;
  int line = 1;

  /// Go's item.String: "EOF", the error text, "<keyword>", or the quoted value.
  std::string str() const;
};

struct LexOptions {
  bool emitComment = false;
  bool breakOK = false;
  bool continueOK = false;
};

class Lexer {
 public:
  Lexer(std::string_view input, std::string leftDelim, std::string rightDelim);

  /// The next item; after an error or at the end, EOF items forever.
  Item nextItem();

  LexOptions options;

 private:
  enum class State { Text, LeftDelim, Comment, RightDelim, InsideAction, Space, Identifier, Field, Variable,
                     Char, Number, Quote, RawQuote, Done };

  char32_t next();
  char32_t peek();
  void backup();
  Item thisItem(ItemType t);
  State emit(ItemType t);
  State emitItem(Item i);
  void ignore();
  bool accept(std::string_view valid);
  void acceptRun(std::string_view valid);
  State errorf(std::string msg);
  bool atTerminator();
  bool atRightDelim(bool& trimSpaces);
  bool scanNumber();

  State lexText();
  State lexLeftDelim();
  State lexComment();
  State lexRightDelim();
  State lexInsideAction();
  State lexSpace();
  State lexIdentifier();
  State lexFieldOrVariable(ItemType typ);
  State lexChar();
  State lexNumber();
  State lexQuote();
  State lexRawQuote();

  std::string_view input_;
  std::string leftDelim_;
  std::string rightDelim_;
  size_t pos_ = 0;
  size_t lastWidth_ = 1;
  size_t start_ = 0;
  bool atEOF_ = false;
  int parenDepth_ = 0;
  int line_ = 1;
  int startLine_ = 1;
  bool insideAction_ = false;
  Item item_;
};

/// Go's isSpace for templates: space, tab, carriage return, newline.
inline bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
/// Letters, digits and underscore, by Unicode categories.
bool isAlphaNumeric(char32_t r);

}  // namespace korvatine::tmpl::parse
