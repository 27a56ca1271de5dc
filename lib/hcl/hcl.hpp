#pragma once
// HCL native syntax (Terraform files) read and edited as text: a lexer that
// keeps every token and comment with its byte range, a parser that checks
// the syntax of bodies and expressions and records where every attribute's
// expression lies, attribute get and set by address, and the canonical
// layout (two-space indentation, aligned equals signs, normalised spacing).
// Values are the expressions' source texts; eval.hpp evaluates them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::hcl {

enum class TokenType {
  Newline,
  Comment,  ///< "#", "//" (text without the line end) or "/* */"
  Ident,
  Number,
  OQuote,
  CQuote,
  QuotedLit,        ///< literal text of a quoted template, escapes as written
  TemplateInterp,   ///< "${" or "${~"
  TemplateControl,  ///< "%{" or "%{~"
  TemplateSeqEnd,   ///< "}" or "~}" closing an interpolation or directive
  OHeredoc,         ///< "<<EOF" or "<<-EOF" with its line end
  CHeredoc,         ///< the closing marker line, leading blanks included
  StringLit,        ///< literal text of a heredoc, line ends included
  OBrace,
  CBrace,
  OBrack,
  CBrack,
  OParen,
  CParen,
  Comma,
  Dot,
  Ellipsis,
  Equal,
  Colon,
  DoubleColon,  ///< "::" in a provider function name
  Question,
  FatArrow,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  EqualOp,
  NotEqual,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  And,
  Or,
  Bang,
  Eof,
};

struct Token {
  TokenType type = TokenType::Eof;
  size_t begin = 0;  ///< byte offset of the first byte
  size_t end = 0;    ///< byte offset after the last byte
  int line = 1;      ///< from 1
  int column = 1;    ///< from 1, in bytes
};

/// The deepest nesting of blocks, brackets and templates the parser accepts.
inline constexpr int kMaxDepth = 128;

/// Every token of `src`, the last one Eof. Fails on a character that starts
/// no token, an unterminated string, heredoc or comment, or an invalid escape.
/// `filename` prefixes the error positions.
Result<std::vector<Token>> Lex(std::string_view src, std::string_view filename = "");

struct Expr;

/// An attribute "name = expression" as found in the text.
struct Attribute {
  std::string name;
  size_t exprBegin = 0;  ///< byte range of the expression's tokens,
  size_t exprEnd = 0;    ///< without a comment on the same line
  size_t firstToken = 0;  ///< index of the expression's first token
  size_t lastToken = 0;   ///< index of its last token
  int line = 1;           ///< where the name stands
  int column = 1;
  /// The expression's tree; only ParseWithExpressions (eval.hpp) builds it.
  std::shared_ptr<const Expr> expr;
};

struct Block;

/// The attributes and blocks of a file or block, each in file order.
struct Body {
  std::vector<Attribute> attributes;
  std::vector<Block> blocks;
};

struct Block {
  std::string type;
  std::vector<std::string> labels;  ///< unquoted and unescaped
  Body body;
  size_t openBrace = 0;   ///< index of the "{" token
  size_t closeBrace = 0;  ///< index of the "}" token
  int line = 1;           ///< where the type stands
  int column = 1;
};

/// The first block of `body` of type `type` whose labels are exactly
/// `labels`, or null.
const Block* FindBlock(const Body& body, std::string_view type, const std::vector<std::string>& labels = {});

/// The attribute `name` of `body`, or null.
const Attribute* FindAttribute(const Body& body, std::string_view name);

std::string Quote(std::string_view value);

/// A parsed file: its text, tokens and body.
struct File {
  std::string src;
  std::vector<Token> tokens;
  Body body;

  /// The attribute at `address` (see SplitAddress), or null.
  const Attribute* Find(const std::vector<std::string>& address) const;
  /// The expression text of an attribute.
  std::string ExpressionText(const Attribute& a) const { return src.substr(a.exprBegin, a.exprEnd - a.exprBegin); }
  /// The bytes of a token; a QuotedLit's are the string's content as written.
  std::string_view TokenText(const Token& t) const { return std::string_view(src).substr(t.begin, t.end - t.begin); }
  /// The tokens of an attribute's expression in order, without line ends
  /// and comments.
  std::vector<Token> ExpressionTokens(const Attribute& a) const;
};

/// A token of an expression to write: its kind and its bytes (a QuotedLit's
/// bytes go between the quotes as they stand).
struct NewToken {
  TokenType type;
  std::string bytes;
};

/// The text of `tokens`: their bytes in order, a blank between two words.
std::string TokensText(const std::vector<NewToken>& tokens);

/// Collects edits of a parsed file and gives the edited text. Every edit
/// refers to the file's original byte ranges; the file must outlive it.
class Editor {
 public:
  explicit Editor(const File& file) : file_(file) {}

  /// Gives the attribute `name` of `block` (null: the file's top level) the
  /// expression text `expression`. An existing attribute keeps its place and
  /// comments; a missing one is added at the end of the body.
  void SetAttribute(const Block* block, std::string_view name, std::string expression);
  /// The same with `value` as a quoted string.
  void SetAttributeValue(const Block* block, std::string_view name, std::string_view value) {
    SetAttribute(block, name, Quote(value));
  }
  /// The same with the text of `tokens`.
  void SetAttributeTokens(const Block* block, std::string_view name, const std::vector<NewToken>& tokens) {
    SetAttribute(block, name, TokensText(tokens));
  }
  /// Replaces the bytes of the token at `index` of the file's tokens.
  void ReplaceToken(size_t index, std::string bytes);
  /// Replaces the original bytes [begin, end) of the file.
  void ReplaceRange(size_t begin, size_t end, std::string text) { splice(begin, end, std::move(text)); }

  /// The file's text with every edit applied (not laid out again).
  std::string Bytes() const;

 private:
  struct Splice {
    size_t begin;
    size_t end;
    std::string text;
  };
  void splice(size_t begin, size_t end, std::string text);

  const File& file_;
  std::vector<Splice> splices_;
};

/// Parses a whole file. Errors read "file:line,column: summary; detail".
Result<File> Parse(std::string_view src, std::string_view filename = "");

/// Checks that `src` is exactly one expression (line ends around it allowed).
Status ParseExpression(std::string_view src);

/// An address "a.b\.c.d" split at unescaped dots, a backslash making the
/// next character literal: {"a", "b.c", "d"}. The last element names an
/// attribute; the ones before select a block by type and all its labels,
/// then nested blocks the same way.
std::vector<std::string> SplitAddress(std::string_view address);

/// The expression text of the attribute at `address`, without a comment on
/// its line; nullopt when there is none. Fails when `src` does not parse
/// ("failed to parse input: %s").
Result<std::optional<std::string>> GetAttribute(std::string_view src, std::string_view address,
                                                std::string_view filename = "");

/// `src` with the expression of the attribute at `address` replaced by
/// `expression`, the name, place and comments kept. When the text changed,
/// the whole file is laid out again in the canonical style; otherwise it
/// comes back byte for byte. Fails when `src` does not parse, when
/// `expression` is no expression ("failed to build expression at the parse
/// phase: %s") or when there is no such attribute.
Result<std::string> SetAttribute(std::string_view src, std::string_view address, std::string_view expression,
                                 std::string_view filename = "");

/// The canonical layout of a text that lexes.
Result<std::string> Format(std::string_view src);

/// When `expression` is one quoted string, its contents with the quotes
/// removed and escapes decoded (interpolations kept as written); otherwise
/// the text with surrounding white space removed.
std::string StringValue(std::string_view expression);

/// `value` as a quoted HCL string: backslash, double quote and control
/// characters escaped, "${" written "$${" and "%{" written "%%{".
std::string Quote(std::string_view value);

}  // namespace korvatine::hcl
