#pragma once
// Evaluation of HCL native-syntax expressions: literals, templates with
// interpolation, tuples, objects, operators, conditionals, `for`
// expressions and traversals of variables (`local.name`, `a[0].b`, splats).
// There are no functions: a call is an error diagnostic, like a variable
// where none may be used. Values are generic values: null, booleans,
// numbers, strings, tuples (arrays) and objects (keys in sorted order).
//
//   auto f = ParseWithExpressions(text, "main.hcl");
//   auto locals = PartialContent(f->body, BodySchema{{{"locals", {}}}});
//   EvalContext ctx;
//   ctx.variables = std::map<std::string, Value>{{"local", ...}};
//   auto v = Evaluate(*attribute.expr, ctx, "main.hcl");

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/value/value.hpp"

namespace korvatine::hcl {

enum class ExprKind {
  Literal,      ///< `value`
  Template,     ///< `items` concatenated: literal parts and interpolations
  Tuple,        ///< `items`
  Object,       ///< `items`: key, value, key, value, ...
  Variable,     ///< `name`: the root of a traversal
  Traversal,    ///< `items[0]` followed by `steps`
  Paren,        ///< `items[0]` in parentheses
  Unary,        ///< `ops[0]` applied to `items[0]`
  Binary,       ///< `items` joined left to right by `ops` (one precedence level)
  Conditional,  ///< `items`: condition, true result, false result
  Call,         ///< `name` with `items` as arguments
  For,          ///< `keyVar`, `name` (value variable); `items`: collection, key, value, condition
  Directive,    ///< a template with %{...} directives
};

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

/// One step of a traversal: ".name", "[index]", ".0", "[*]" or ".*".
struct TraversalStep {
  enum Kind { Attr, Index, Splat } kind = Attr;
  std::string name;  ///< Attr
  ExprPtr index;     ///< Index
  int line = 1;
  int column = 1;
};

/// An expression tree node.
struct Expr {
  ExprKind kind = ExprKind::Literal;
  Value value;       ///< Literal
  std::string name;  ///< Variable, Call, For
  std::string keyVar;  ///< For: the key variable ("" when there is none)
  std::vector<TokenType> ops;
  std::vector<ExprPtr> items;
  std::vector<TraversalStep> steps;
  bool objectFor = false;  ///< For: {for ...} rather than [for ...]
  bool grouping = false;   ///< For: "..." after the value
  bool hasKey = false;     ///< For: an object's key expression (items[1])
  bool hasCond = false;    ///< For: an "if" clause (last item)
  int line = 1;  ///< where the expression starts
  int column = 1;
};

/// A file parsed like Parse, each attribute's `expr` also holding its tree.
Result<File> ParseWithExpressions(std::string_view src, std::string_view filename = "");

/// The tree of a text that is exactly one expression. Errors read
/// "file:line,column: summary; detail".
Result<ExprPtr> ParseExpressionTree(std::string_view src, std::string_view filename = "");

/// What an expression may refer to.
struct EvalContext {
  /// Variables by name; none at all (nullopt) means no variable may be used.
  std::optional<std::map<std::string, Value>> variables;
};

/// The value of `expr`. Errors read "file:line,column: summary; detail",
/// for instance "Function calls not allowed; Functions may not be called here.".
Result<Value> Evaluate(const Expr& expr, const EvalContext& ctx = {}, std::string_view filename = "");

/// A block type that a partial read of a body takes.
struct BlockSchema {
  std::string type;
  std::vector<std::string> labelNames;  ///< the labels its blocks must have
};

/// What a partial read of a body takes: blocks of the listed types.
struct BodySchema {
  std::vector<BlockSchema> blocks;
};

/// The blocks of `body` whose types `schema` lists, in file order; other
/// blocks and attributes are left for another read. Fails when such a block
/// has another number of labels than its schema names, or when an attribute
/// bears the name of a listed block type. `filename` prefixes the positions.
Result<std::vector<const Block*>> PartialContent(const Body& body, const BodySchema& schema,
                                                 std::string_view filename = "");

/// The attributes of a body that may hold nothing else; fails on a block.
Result<std::vector<const Attribute*>> JustAttributes(const Body& body, std::string_view filename = "");

/// The text of a value when it is a string, a number or a bool (as a
/// template shows them); nullopt for null, tuples and objects.
std::optional<std::string> ValueText(const Value& v);

}  // namespace korvatine::hcl
