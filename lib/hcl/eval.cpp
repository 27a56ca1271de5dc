// The evaluator of expression trees. Numbers are doubles held as integers
// when whole, strings convert to numbers and bools where an operator needs
// them, and every failure is one diagnostic naming where it happened.

#include "lib/hcl/eval.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/format/format.hpp"

namespace korvatine::hcl {

// Whole numbers as integers, so that they print without a fraction.
Value numberValue(double d) {
  // Up to 2^53 a double holds whole numbers without gaps, so the cast loses nothing and cannot
  // overflow. 6.0 becomes the integer 6, 3.5 stays a double, and so does 1e300, although it is
  // whole.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (d == 0) return Value(0);
  if (std::floor(d) == d && std::fabs(d) <= kExact) return Value(static_cast<int64_t>(d));
  return Value(d);
}

namespace {

using T = TokenType;

// Used in messages and by equal(), which relies on integers and doubles sharing the name number.
std::string typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "tuple";
    case Value::value_t::object: return "object";
    default: return "number";
  }
}

// A decimal number written in full: digits, an optional fraction and exponent.
std::optional<double> parseNumber(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  // Digits before and after the point are counted together, so "5." and ".5" pass while "." and
  // "-" do not.
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  // Anything left over rejects the text, be it a space or the x of 0x10. strtod alone would accept
  // hexadecimal and stop quietly at other leftovers.
  if (i != s.size()) return std::nullopt;
  double d = std::strtod(s.c_str(), nullptr);
  // 1e999 is well formed but overflows to infinity, so it does not count as a number.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string numberText(const Value& v) {
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  return formatFloat(v.get<double>(), 'f', -1);
}

// Walks the tree by recursion: eval() picks a handler by the kind of node, and handlers call
// eval() on their children. The first failure travels up unchanged, so one diagnostic comes out,
// with the position where it arose. Children are read from items by position without checks, so
// the tree must hold as many as its kind needs. The context is passed down by reference and
// replaced only inside a 'for' expression.
class Evaluator {
 public:
  Evaluator(std::string_view filename) : file_(filename) {}

  Result<Value> eval(const Expr& e, const EvalContext& ctx) {
    switch (e.kind) {
      case ExprKind::Literal: return e.value;
      case ExprKind::Paren: return eval(*e.items[0], ctx);
      case ExprKind::Template: return evalTemplate(e, ctx);
      case ExprKind::Tuple: {
        Value out = Value::array();
        for (const auto& item : e.items) {
          auto v = eval(*item, ctx);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return out;
      }
      case ExprKind::Object: return evalObject(e, ctx);
      case ExprKind::Variable: {
        // A context without a variable table and a table without the name are separate cases with
        // separate messages.
        if (!ctx.variables)
          return diag(e.line, e.column, "Variables not allowed", "Variables may not be used here.");
        auto it = ctx.variables->find(e.name);
        if (it == ctx.variables->end())
          return diag(e.line, e.column, "Unknown variable", format("There is no variable named %q.", e.name));
        // A copy, so the steps of a traversal can move parts out of it while the context stays
        // whole.
        return it->second;
      }
      case ExprKind::Traversal: {
        auto base = eval(*e.items[0], ctx);
        if (!base) return base;
        return traverse(std::move(*base), e.steps, 0, ctx);
      }
      case ExprKind::Unary: return evalUnary(e, ctx);
      case ExprKind::Binary: return evalBinary(e, ctx);
      case ExprKind::Conditional: return evalConditional(e, ctx);
      case ExprKind::Call:
        return diag(e.line, e.column, "Function calls not allowed", "Functions may not be called here.");
      case ExprKind::For: return evalFor(e, ctx);
      case ExprKind::Directive:
        return diag(e.line, e.column, "Unsupported template directive",
                    "Template directives (%{if} and %{for}) are not evaluated here.");
    }
    return diag(e.line, e.column, "Invalid expression", "This expression cannot be evaluated.");
  }

 private:
  // Builds texts such as "main.hcl:3,5: Summary; detail". Without a file name the text starts at
  // the line number.
  Error error(int line, int column, std::string_view summary, std::string_view detail) const {
    std::string where = file_.empty() ? "" : std::string(file_) + ":";
    return Error(format("%s%d,%d: %s; %s", where, line, column, summary, detail));
  }
  std::unexpected<Error> diag(int line, int column, std::string_view summary, std::string_view detail) const {
    return std::unexpected(error(line, column, summary, detail));
  }

  // Joins the parts as text. Because one interpolation alone skips the join, "${5}" stays the
  // number 5 and may as well be a list or null, while "a${5}" is the string a5.
  Result<Value> evalTemplate(const Expr& e, const EvalContext& ctx) {
    // A lone interpolation gives its value as it is.
    if (e.items.size() == 1 && e.items[0]->kind != ExprKind::Literal) return eval(*e.items[0], ctx);
    std::string out;
    for (const auto& part : e.items) {
      auto v = eval(*part, ctx);
      if (!v) return v;
      if (v->is_null())
        return diag(part->line, part->column, "Invalid template interpolation value",
                    "The expression result is null. Cannot include a null value in a string template.");
      // Numbers and bools have a text form; lists and objects have none and fail here.
      auto text = ValueText(*v);
      if (!text)
        return diag(part->line, part->column, "Invalid template interpolation value",
                    "Cannot include the given value in a string template: string required.");
      out += *text;
    }
    return Value(std::move(out));
  }

  Result<Value> evalObject(const Expr& e, const EvalContext& ctx) {
    Value out = Value::object();
    // The ordered map fills the result in key order. Keys meet as text, so 1 and "1" are the same
    // key, and a repeated key keeps its last value.
    std::map<std::string, Value> sorted;
    // Keys sit at even positions, each followed by its value.
    for (size_t i = 0; i + 1 < e.items.size(); i += 2) {
      const Expr& keyExpr = *e.items[i];
      auto key = eval(keyExpr, ctx);
      if (!key) return key;
      if (key->is_null())
        return diag(keyExpr.line, keyExpr.column, "Null value as key", "Can't use a null value as a key.");
      auto text = ValueText(*key);
      if (!text)
        return diag(keyExpr.line, keyExpr.column, "Incorrect key type",
                    "Can't use this value as a key: string required.");
      auto v = eval(*e.items[i + 1], ctx);
      if (!v) return v;
      sorted[*text] = std::move(*v);
    }
    for (auto& [k, v] : sorted) out[k] = std::move(v);
    return out;
  }

  // Applies the steps from `from` onwards to a value it owns. After each step v is narrowed to the
  // part just selected, so the next step starts there.
  Result<Value> traverse(Value v, const std::vector<TraversalStep>& steps, size_t from, const EvalContext& ctx) {
    for (size_t i = from; i < steps.size(); ++i) {
      const TraversalStep& s = steps[i];
      if (s.kind == TraversalStep::Splat) {
        // The rest of the traversal applies to every element.
        Value items = Value::array();
        // Null counts as an empty list and a single value as a list of one, so the loop below
        // works in each case.
        if (v.is_array()) {
          items = std::move(v);
        } else if (!v.is_null()) {
          items.push_back(std::move(v));
        }
        Value out = Value::array();
        for (auto& item : items) {
          // The recursion uses up the remaining steps, which is why the list is returned at once.
          // For items[*].id with two objects, each call resolves .id and out collects both
          // results.
          auto r = traverse(std::move(item), steps, i + 1, ctx);
          if (!r) return r;
          out.push_back(std::move(*r));
        }
        return out;
      }
      if (s.kind == TraversalStep::Attr) {
        if (v.is_null())
          return diag(s.line, s.column, "Attempt to get attribute from null value",
                      "This value is null, so it does not have any attributes.");
        if (!v.is_object()) {
          if (v.is_array())
            return diag(s.line, s.column, "Unsupported attribute", "This value does not have any attributes.");
          return diag(s.line, s.column, "Unsupported attribute",
                      format("Can't access attributes on a primitive-typed value (%s).", typeName(v)));
        }
        auto it = v.find(s.name);
        if (it == v.end())
          return diag(s.line, s.column, "Unsupported attribute",
                      format("This object does not have an attribute named %q.", s.name));
        // Moved to a local first: the part lives inside v, and assigning it to v directly could
        // destroy it while it is being read.
        Value next = std::move(*it);
        v = std::move(next);
        continue;
      }
      // Evaluated before v is checked, so a fault in the index is reported even when v is null.
      auto key = eval(*s.index, ctx);
      if (!key) return key;
      if (v.is_null())
        return diag(s.line, s.column, "Attempt to index null value",
                    "This value is null, so it does not have any indices.");
      if (key->is_null())
        return diag(s.line, s.column, "Invalid index", "Can't use a null value as an indexing key.");
      if (v.is_array()) {
        // A string that reads as a number also indexes a list, so "1" picks the second element. A
        // bool does not convert.
        std::optional<double> n;
        if (key->is_number()) n = key->get<double>();
        else if (key->is_string()) n = parseNumber(key->get<std::string>());
        if (!n)
          return diag(s.line, s.column, "Invalid index", "The given key does not identify an element in this collection value: a number is required.");
        // Checked before the cast, as converting a negative or too large double to size_t is
        // undefined. With three elements 0 to 2 pass, while -1, 1.5 and 3 fail.
        if (*n < 0 || std::floor(*n) != *n || *n >= static_cast<double>(v.size()))
          return diag(s.line, s.column, "Invalid index", "The given key does not identify an element in this collection value.");
        Value next = std::move(v[static_cast<size_t>(*n)]);
        v = std::move(next);
        continue;
      }
      if (v.is_object()) {
        // Object keys are text, so the index 1 looks up "1" and true looks up "true".
        auto text = ValueText(*key);
        if (!text)
          return diag(s.line, s.column, "Invalid index", "The given key does not identify an element in this collection value: string required.");
        auto it = v.find(*text);
        if (it == v.end())
          return diag(s.line, s.column, "Invalid index", "The given key does not identify an element in this collection value.");
        Value next = std::move(*it);
        v = std::move(next);
        continue;
      }
      return diag(s.line, s.column, "Invalid index", format("This value does not have any indices (%s).", typeName(v)));
    }
    return v;
  }

  // Accepts numbers and strings that parseNumber() takes in full, so "5" + 1 gives 6. Bools and
  // null are refused. The expression `at` serves only to place the message.
  Result<double> number(const Value& v, const Expr& at, std::string_view which) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
      if (auto n = parseNumber(v.get<std::string>())) return *n;
    return diag(at.line, at.column, "Invalid operand",
                format("Unsuitable value for %s operand: a number is required.", which));
  }

  // Accepts bools and exactly the strings "true" and "false". Numbers do not convert, so 1 is
  // refused as a condition.
  Result<bool> boolean(const Value& v, const Expr& at, std::string_view what) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) {
      if (v == "true") return true;
      if (v == "false") return false;
    }
    return diag(at.line, at.column, "Invalid operand", format("Unsuitable value for %s: a bool is required.", what));
  }

  Result<Value> evalUnary(const Expr& e, const EvalContext& ctx) {
    auto v = eval(*e.items[0], ctx);
    if (!v) return v;
    // Any operator other than ! is handled as a minus, so the tree must carry one of the two.
    if (e.ops[0] == T::Bang) {
      auto b = boolean(*v, *e.items[0], "unary operand");
      if (!b) return fail(b.error());
      return Value(!*b);
    }
    auto n = number(*v, *e.items[0], "unary");
    if (!n) return fail(n.error());
    return numberValue(-*n);
  }

  // Folds a chain from the left, with one more operand in items than operators in ops: 10 - 4 - 3
  // runs through 10, 6 and 3. Operators apply in list order, so precedence must already be settled
  // by the shape of the tree.
  Result<Value> evalBinary(const Expr& e, const EvalContext& ctx) {
    auto acc = eval(*e.items[0], ctx);
    if (!acc) return acc;
    for (size_t i = 0; i < e.ops.size(); ++i) {
      // A fault on the left is placed at the operand next to the operator, even when the left
      // value is the result of earlier operators.
      const Expr& leftExpr = *e.items[i];
      const Expr& rightExpr = *e.items[i + 1];
      // Evaluated before the operator is looked at, so && and || do not short-circuit: false && x
      // still fails when x does.
      auto right = eval(rightExpr, ctx);
      if (!right) return right;
      auto r = apply(e.ops[i], *acc, *right, leftExpr, rightExpr);
      if (!r) return r;
      acc = std::move(r);
    }
    return acc;
  }

  Result<Value> apply(T op, const Value& a, const Value& b, const Expr& ae, const Expr& be) {
    // Equality and logic are settled first, because number() below would refuse bools, lists and
    // null.
    switch (op) {
      case T::EqualOp: return Value(equal(a, b));
      case T::NotEqual: return Value(!equal(a, b));
      case T::And:
      case T::Or: {
        auto x = boolean(a, ae, "left operand");
        if (!x) return fail(x.error());
        auto y = boolean(b, be, "right operand");
        if (!y) return fail(y.error());
        return Value(op == T::And ? (*x && *y) : (*x || *y));
      }
      default: break;
    }
    auto x = number(a, ae, "left");
    if (!x) return fail(x.error());
    auto y = number(b, be, "right");
    if (!y) return fail(y.error());
    double r = 0;
    switch (op) {
      case T::Less: return Value(*x < *y);
      case T::Greater: return Value(*x > *y);
      case T::LessEqual: return Value(*x <= *y);
      case T::GreaterEqual: return Value(*x >= *y);
      case T::Plus: r = *x + *y; break;
      case T::Minus: r = *x - *y; break;
      case T::Star: r = *x * *y; break;
      case T::Slash:
      case T::Percent:
        // Without this check the infinity or NaN that follows would be reported as out of range,
        // at the left operand.
        if (*y == 0)
          return diag(be.line, be.column, "Operation failed", "Error during operation: can't divide by zero.");
        // Division keeps the fraction: 7 / 2 is 3.5, and 6 / 2 returns as the integer 3. The
        // remainder takes the sign of the left side, so -7 % 3 is -1.
        r = op == T::Slash ? *x / *y : std::fmod(*x, *y);
        break;
      default: return diag(ae.line, ae.column, "Invalid operator", "This operator is not supported here.");
    }
    // Overflow shows up as infinity, for example in 1e308 * 10.
    if (!std::isfinite(r)) return diag(ae.line, ae.column, "Operation failed", "Error during operation: the result is out of range.");
    return numberValue(r);
  }

  static bool equal(const Value& a, const Value& b) {
    // Different types are never equal, not even "1" and 1.
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    // Past this line both values have the same type name. Lists and objects recurse through
    // equal(), so the rules for numbers and types hold at any depth.
    if (typeName(a) != typeName(b)) return false;
    if (a.is_array()) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i])) return false;
      return true;
    }
    if (a.is_object()) {
      if (a.size() != b.size()) return false;
      // With equal sizes it is enough to find the keys of a in b; none of b's keys can be left
      // over.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto o = b.find(it.key());
        if (o == b.end() || !equal(it.value(), *o)) return false;
      }
      return true;
    }
    return a == b;
  }

  Result<Value> evalConditional(const Expr& e, const EvalContext& ctx) {
    auto cond = eval(*e.items[0], ctx);
    if (!cond) return cond;
    if (cond->is_null())
      return diag(e.items[0]->line, e.items[0]->column, "Null condition",
                  "The condition value is null. Conditions must either be true or false.");
    auto b = boolean(*cond, *e.items[0], "the condition");
    if (!b) return fail(b.error());
    // Both results are evaluated, so a fault in either is always reported.
    auto yes = eval(*e.items[1], ctx);
    if (!yes) return yes;
    auto no = eval(*e.items[2], ctx);
    if (!no) return no;
    // The type of the result depends on both sides: true ? 1 : "a" gives "1". A chosen null, list
    // or object is returned as it is, having no text form.
    Value& chosen = *b ? *yes : *no;
    const Value& other = *b ? *no : *yes;
    // A string on either side makes the result a string.
    if (!chosen.is_string() && other.is_string() && !chosen.is_null())
      if (auto text = ValueText(chosen)) return Value(*text);
    // chosen is a reference, so a plain return would copy the value; yes and no end here and can
    // give theirs up.
    return std::move(chosen);
  }

  // Evaluates the collection once, then for each element binds the loop variables, tests the
  // condition and evaluates the value and the key. With a key expression the result is an object,
  // otherwise a list.
  Result<Value> evalFor(const Expr& e, const EvalContext& ctx) {
    const Expr& collExpr = *e.items[0];
    auto coll = eval(collExpr, ctx);
    if (!coll) return coll;
    if (coll->is_null())
      return diag(collExpr.line, collExpr.column, "Iteration over null value",
                  "A null value cannot be used as the collection in a 'for' expression.");
    if (!coll->is_array() && !coll->is_object())
      return diag(collExpr.line, collExpr.column, "Iteration over non-iterable value",
                  format("A value of type %s cannot be used as the collection in a 'for' expression.", typeName(*coll)));
    // The order in items is collection, key if hasKey, value, condition if hasCond; `at` moves
    // past the parts that are present.
    size_t at = 1;
    const Expr* keyExpr = e.hasKey ? e.items[at++].get() : nullptr;
    const Expr& valueExpr = *e.items[at++];
    const Expr* condExpr = e.hasCond ? e.items[at].get() : nullptr;
    // A copy, so loop variables hide outer ones of the same name without changing them. The table
    // is created when the context has none, so loop variables work even where other variables are
    // not allowed.
    EvalContext inner = ctx;
    if (!inner.variables) inner.variables.emplace();
    Value tuple = Value::array();
    std::map<std::string, Value> object;
    size_t index = 0;
    for (auto it = coll->begin(); it != coll->end(); ++it, ++index) {
      // A list gives the position as key, an object its own key. The index also advances for
      // elements the condition drops: if the first of three is rejected, the others still see 1
      // and 2.
      Value key = coll->is_array() ? numberValue(static_cast<double>(index)) : Value(it.key());
      if (!e.keyVar.empty()) (*inner.variables)[e.keyVar] = key;
      (*inner.variables)[e.name] = it.value();
      if (condExpr) {
        // Tested before the value and key are evaluated, so a rejected element cannot fail in
        // either of them.
        auto c = eval(*condExpr, inner);
        if (!c) return c;
        auto keep = boolean(*c, *condExpr, "the 'for' condition");
        if (!keep) return fail(keep.error());
        if (!*keep) continue;
      }
      auto v = eval(valueExpr, inner);
      if (!v) return v;
      if (!keyExpr) {
        tuple.push_back(std::move(*v));
        continue;
      }
      auto k = eval(*keyExpr, inner);
      if (!k) return k;
      auto text = k->is_null() ? std::nullopt : ValueText(*k);
      if (!text)
        return diag(keyExpr->line, keyExpr->column, "Invalid object key", "Key expression in 'for' expression must be a string.");
      if (e.grouping) {
        // try_emplace leaves an existing list in place, so values gather under their key in
        // iteration order. Keys a, b, a with values 1, 2, 3 give a the list [1, 3] and b the list
        // [2].
        auto [slot, added] = object.try_emplace(*text, Value::array());
        slot->second.push_back(std::move(*v));
      } else if (!object.try_emplace(*text, std::move(*v)).second) {
        // Unlike an object written out, where the last value wins, a repeated key without grouping
        // is an error.
        return diag(keyExpr->line, keyExpr->column, "Duplicate object key",
                    format("Two different items produced the key %q in this 'for' expression.", *text));
      }
    }
    if (!keyExpr) return tuple;
    Value out = Value::object();
    for (auto& [k, v] : object) out[k] = std::move(v);
    return out;
  }

  std::string_view file_;
};

// The same text form as Evaluator::error(), for the checks of bodies below, which run without an
// evaluator.
Error positioned(std::string_view filename, int line, int column, std::string_view summary, std::string_view detail) {
  std::string where = filename.empty() ? "" : std::string(filename) + ":";
  return Error(format("%s%d,%d: %s; %s", where, line, column, summary, detail));
}

}  // namespace

// The shared conversion to text for templates, object keys and conditionals. Null, lists and
// objects yield nothing, and the caller decides whether that is an error.
std::optional<std::string> ValueText(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  if (v.is_number()) return numberText(v);
  return std::nullopt;
}

// The evaluator is a temporary and keeps only a view of filename, so nothing carries over between
// calls.
Result<Value> Evaluate(const Expr& expr, const EvalContext& ctx, std::string_view filename) {
  return Evaluator(filename).eval(expr, ctx);
}

// Collects the blocks whose type the schema names, in the order of the body, and passes over
// blocks of other types. The pointers lead into body, which must outlive the result and stay
// unchanged.
Result<std::vector<const Block*>> PartialContent(const Body& body, const BodySchema& schema, std::string_view filename) {
  std::vector<const Block*> out;
  // Attributes come first: one that bears the name of a block type fails before any block is
  // looked at. Other attributes are accepted without notice.
  for (const auto& a : body.attributes) {
    for (const auto& bs : schema.blocks) {
      if (a.name != bs.type) continue;
      return fail(positioned(filename, a.line, a.column, "Unsupported argument",
                             format("An argument named %q is not expected here. Did you mean to define a block of type %q?",
                                    a.name, a.name)));
    }
  }
  for (const auto& b : body.blocks) {
    for (const auto& bs : schema.blocks) {
      if (b.type != bs.type) continue;
      // The label count must match the schema exactly. Too many labels are split into two
      // messages, so that a type without labels does not get an empty list of names.
      if (b.labels.size() > bs.labelNames.size()) {
        if (bs.labelNames.empty())
          return fail(positioned(filename, b.line, b.column, format("Extraneous label for %s", b.type),
                                 format("No labels are expected for %s blocks.", b.type)));
        return fail(positioned(filename, b.line, b.column, format("Extraneous label for %s", b.type),
                               format("Only %d labels (%s) are expected for %s blocks.", bs.labelNames.size(),
                                      [&] {
                                        std::string names;
                                        for (const auto& n : bs.labelNames) names += (names.empty() ? "" : ", ") + n;
                                        return names;
                                      }(),
                                      b.type)));
      }
      // The number of labels given is also the index of the first missing name. With the names
      // type and name and one label present, labelNames[1] yields "Missing name". The comparison
      // keeps the index in range.
      if (b.labels.size() < bs.labelNames.size())
        return fail(positioned(filename, b.line, b.column, format("Missing %s for %s", bs.labelNames[b.labels.size()], b.type),
                               format("All %s blocks must have %d labels.", b.type, bs.labelNames.size())));
      out.push_back(&b);
    }
  }
  return out;
}

// Succeeds only for a body without blocks, and otherwise reports the first one. As in
// PartialContent, the pointers lead into body and are valid no longer than it is.
Result<std::vector<const Attribute*>> JustAttributes(const Body& body, std::string_view filename) {
  if (!body.blocks.empty()) {
    const Block& b = body.blocks.front();
    return fail(positioned(filename, b.line, b.column, format("Unexpected %q block", b.type),
                           "Blocks are not allowed here."));
  }
  std::vector<const Attribute*> out;
  for (const auto& a : body.attributes) out.push_back(&a);
  return out;
}

}  // namespace korvatine::hcl
