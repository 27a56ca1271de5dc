#pragma once
// The syntax tree of the CUE subset: what the parser makes, the evaluator
// walks and the formatter prints. Nodes own their children.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvatine::cue {

/// A place in the source, line and column counted from 1 (columns in bytes).
struct Pos {
  int line = 0;
  int col = 0;
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
struct StructLit;

/// One clause of a comprehension: `for k, v in x`, `if x` or `let x = y`.
struct Clause {
  enum Kind { For, If, Let } kind = For;
  Pos pos;
  std::string key;    ///< For: the optional key name; Let: the bound name
  std::string value;  ///< For: the value name
  ExprPtr expr;
};

/// `for ... if ... { body }`, in a struct or a list.
struct Comprehension {
  std::vector<Clause> clauses;
  std::unique_ptr<StructLit> body;
};

/// A label of a field.
struct Label {
  enum Kind {
    Ident,    ///< a, #a, _a (also keywords used as labels)
    String,   ///< "a-b": a plain quoted label
    Dynamic,  ///< "\(x)" or (x): computed while evaluating
  } kind = Ident;
  Pos pos;
  std::string name;  ///< Ident and String: the label's text
  ExprPtr expr;      ///< Dynamic: the expression giving the label
  bool optional = false;

  bool definition() const { return kind == Ident && (name.starts_with("#") || name.starts_with("_#")); }
  bool hidden() const { return kind == Ident && name.size() > 1 && name[0] == '_'; }
};

/// One declaration of a struct body (or of the file).
struct Decl {
  enum Kind { Field, Embed, Let, Comprehension } kind = Field;
  Pos pos;
  int endLine = 0;  ///< last line of the declaration, for trailing comments
  /// Field: the labels of `a: b: c: v`, outermost first.
  std::vector<Label> labels;
  std::string letName;
  ExprPtr value;  ///< Field: the value; Embed: the embedded expression; Let: the bound expression
  std::unique_ptr<cue::Comprehension> comprehension;
};

/// A struct literal `{ ... }` (and the file's top level).
struct StructLit {
  Pos pos;
  int endLine = 0;
  std::vector<Decl> decls;
};

/// One element of a list literal: a value or a comprehension.
struct ListElem {
  Pos pos;
  int endLine = 0;
  ExprPtr value;
  std::unique_ptr<cue::Comprehension> comprehension;
};

/// One piece of an interpolated string: literal text, or an expression.
struct StringPart {
  std::string text;
  ExprPtr expr;
};

struct Expr {
  enum Kind {
    Null,
    Bool,
    Int,
    Float,
    String,       ///< text, or parts when interpolated
    Top,          ///< _
    Ident,        ///< a reference (name), including #a, _a and the type names
    Selector,     ///< x.name
    Index,        ///< x[index]
    Unary,        ///< op x: "-", "+", "!", "*" (a default mark)
    Binary,       ///< x op y
    Disjunction,  ///< a | *b | c
    Struct,
    List,
    Paren,
  } kind = Null;
  Pos pos;
  bool boolValue = false;
  int64_t intValue = 0;
  double floatValue = 0;
  std::string text;  ///< String: the decoded text; Ident, Selector: the name; Unary, Binary: the operator;
                     ///< Int, Float: the source text
  bool interpolated = false;
  bool multiline = false;  ///< written with """
  std::vector<StringPart> parts;
  ExprPtr x, y;                    ///< operands; Index: x[y]
  std::vector<ExprPtr> alts;       ///< Disjunction: the alternatives
  std::vector<bool> defaults;      ///< Disjunction: which are marked with *
  std::unique_ptr<StructLit> structLit;
  std::vector<ListElem> elems;
};

/// A comment, with the place it starts.
struct Comment {
  Pos pos;
  std::string text;  ///< "// ..." as written
};

/// A parsed file.
struct File {
  std::string filename;
  std::string package;  ///< empty without a package clause
  Pos packagePos;
  StructLit body;
  std::vector<Comment> comments;
};

}  // namespace korvatine::cue
