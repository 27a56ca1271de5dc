// Evaluation of the CUE subset. A field is a vertex holding conjuncts: the
// expressions that declare it, each with the lexical environment it was
// written in. A reference to a field copies that field's conjuncts, so a
// struct reached through a reference (a definition, say) is evaluated anew
// in the place it is used, and its own references see the fields unified
// there. Values that need no such late binding (scalars, lists, results of
// operators and disjunctions) are evaluated to immutable nodes and unified
// as values.

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "lib/cue/cue.hpp"
#include "lib/cue/internal.hpp"
#include "lib/format/format.hpp"

namespace korvatine::cue {

namespace {

// Bounds that keep hostile input from running away: structural nesting,
// recursion of the evaluator, work and size of the values made.
constexpr int kMaxVertexDepth = 64;
// Counts nested Recursion guards alive at one time, so it bounds how far evaluation, expansion,
// reference resolution and unification can call into each other before the native stack is at
// risk.
constexpr int kMaxRecursion = 1500;
// Counts guards entered plus conjuncts copied over a whole evaluation. It stops inputs that stay
// shallow but branch widely, which the recursion limit would not catch.
constexpr long kMaxSteps = 300'000;
// Compared with the running total kept by `charge`, where a string costs its bytes and a list
// element, disjunction alternative or converted JSON value costs one each.
constexpr long kMaxSize = 16'000'000;
constexpr size_t kMaxVertices = 100'000;

// Thrown when a budget runs out, and caught in Compile, which gives up the whole evaluation.
// Ordinary CUE errors are not thrown: they are Bottom nodes, because a disjunction must be able to
// drop a failing alternative and go on.
struct LimitError {
  Pos pos;
  std::string what;
};

struct Vertex;
struct Frame;
using Env = std::shared_ptr<const Frame>;

// One contribution to a field. One of `value`, `lit`, `decl` and `expr` is set, and addConjunct
// tests them in that order. The syntax pointers are borrowed from the parsed file, which Compile
// keeps alive while it evaluates; `env` has no use for a ready value.
struct Conjunct {
  const Expr* expr = nullptr;     // an expression
  const StructLit* lit = nullptr; // a struct body (the file, a comprehension body)
  const Decl* decl = nullptr;     // the rest of `a: b: c: v`, from label `labelIndex` on
  size_t labelIndex = 0;
  NodePtr value;  // an evaluated value
  Env env;
  bool closed = false;
  bool allowed = false;  // a comprehension body whose fields a closed struct allows
};

// One lexical scope, linked to the enclosing one by `parent`. A literal gets a new frame each time
// it is added to a vertex, so the same source text used in two places has two frames with
// different `vertex` pointers, and names inside it resolve to the fields of the place at hand.
struct Frame {
  enum Kind { Struct, Field, Bindings } kind = Struct;
  Env parent;
  const StructLit* lit = nullptr;  // Struct
  const Decl* decl = nullptr;      // Field: the implicit struct of one label of a shorthand
  size_t labelIndex = 0;
  Vertex* vertex = nullptr;                  // Struct and Field: the struct the frame contributes to
  std::map<std::string, Vertex*> bindings;  // Bindings: comprehension variables, the outer scope
};

// A field of a vertex. It starts optional and the first declaration without `?` clears that for
// good. `declaredClosed` records that some declaration entitles the field to exist in a closed
// struct; evaluate rejects a regular field without it once the vertex is closed.
struct Arc {
  std::string label;
  Pos pos;
  bool optional = true;
  bool definition = false;
  bool hidden = false;
  bool declaredClosed = false;
  Vertex* vertex = nullptr;
};

// A field or temporary under evaluation. Expansion turns `conjuncts` into `arcs` (struct fields,
// in order of first appearance) and `scalars` (everything that is not a struct), and evaluate then
// folds both into `result`. `arcIndex` stores positions rather than pointers because `arcs` may
// move its elements when it grows.
struct Vertex {
  Vertex* parent = nullptr;
  std::string label;
  int depth = 0;
  std::vector<Conjunct> conjuncts;
  // Moves forward only. Expanded is kept apart from Done so that a field can be looked up in a
  // struct whose own value is still being computed, as when one field refers to its sibling.
  enum State { New, Expanding, Expanded, Evaluating, Done } state = New;
  std::vector<Arc> arcs;
  std::map<std::string, size_t> arcIndex;
  std::vector<NodePtr> scalars;
  bool isStruct = false;
  bool closed = false;
  Pos structPos;
  NodePtr result;
  // Vertices of `let` declarations, made at the first reference and keyed by the declaration, so
  // one literal used in several structs has a separate let value in each.
  std::map<const Decl*, Vertex*> lets;
};

// A dynamic label does not match, since its name is known only after evaluation. A bare identifier
// therefore cannot refer to a field declared as `(expr): v`.
bool labelMatches(const Label& l, const std::string& name) {
  if (l.kind == Label::Ident) return l.name == name;
  if (l.kind == Label::String) return l.name == name;
  return false;
}

// Sets only type and position; a caller that needs a payload fills it in before sharing the node.
NodePtr make(Node::Type t, Pos p) {
  auto n = std::make_shared<Node>();
  n->type = t;
  n->pos = p;
  return n;
}

// `incomplete` marks an error that more information could still resolve, such as adding to a plain
// `int`, as opposed to a definite conflict. An empty disjunction is itself incomplete only if all
// its failed alternatives were.
NodePtr bottom(Pos p, std::string msg, bool incomplete = false) {
  auto n = std::make_shared<Node>();
  n->type = Node::Bottom;
  n->pos = p;
  n->s = std::move(msg);
  n->incomplete = incomplete;
  return n;
}

// The flag lets this message survive: disjunction returns it unwrapped when it is the first error
// and nothing else is left, and Decode prints it without a field path.
NodePtr unsupportedNode(Pos p, const std::string& what) {
  auto n = std::make_shared<Node>();
  n->type = Node::Bottom;
  n->pos = p;
  n->s = "unsupported CUE construct: " + what;
  n->unsupported = true;
  return n;
}

NodePtr basic(Pos p, unsigned kinds) {
  auto n = std::make_shared<Node>();
  n->type = Node::Basic;
  n->pos = p;
  n->kinds = kinds;
  return n;
}

// A Disj or Bottom has no single kind and gives 0, which kindName prints as `_|_`. For a Basic
// node the result can have several bits set.
unsigned kindOf(const Node& n) {
  switch (n.type) {
    case Node::Null: return kNull;
    case Node::Bool: return kBool;
    case Node::Int: return kInt;
    case Node::Float: return kFloat;
    case Node::String: return kString;
    case Node::Struct: return kStruct;
    case Node::List: return kList;
    case Node::Basic: return n.kinds;
    default: return 0;
  }
}

// The two common unions have names of their own and are tested by exact match. Others are joined
// in table order: int with string gives `int|string`, while null with int and float gives
// `null|int|float`, not `null|number`.
std::string kindName(unsigned k) {
  if (k == kAll) return "_";
  if (k == (kInt | kFloat)) return "number";
  std::string out;
  const std::pair<unsigned, const char*> names[] = {{kNull, "null"}, {kBool, "bool"},     {kInt, "int"},
                                                    {kFloat, "float"}, {kString, "string"}, {kStruct, "struct"},
                                                    {kList, "list"}};
  for (auto [bit, name] : names) {
    if (k & bit) out += (out.empty() ? "" : "|") + std::string(name);
  }
  return out.empty() ? "_|_" : out;
}

// Structural equality that ignores positions. An Int never equals a Float, so 1 and 1.0 differ
// here, and a Bottom does not equal even itself. Its main use is to merge duplicate alternatives
// and to unify two scalars.
bool equalNodes(const Node& a, const Node& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Node::Bottom: return false;
    case Node::Basic: return a.kinds == b.kinds;
    case Node::Null: return true;
    case Node::Bool: return a.b == b.b;
    case Node::Int: return a.i == b.i;
    case Node::Float: return a.f == b.f;
    case Node::String: return a.s == b.s;
    case Node::Struct:
      // Fields are compared pairwise in order, so `{a: 1, b: 2}` and `{b: 2, a: 1}` count as
      // different, as do an open and a closed struct with the same fields.
      if (a.fields.size() != b.fields.size() || a.closed != b.closed) return false;
      for (size_t k = 0; k < a.fields.size(); ++k) {
        if (a.fields[k].label != b.fields[k].label || a.fields[k].optional != b.fields[k].optional ||
            !equalNodes(*a.fields[k].value, *b.fields[k].value))
          return false;
      }
      return true;
    case Node::List:
    case Node::Disj:
      if (a.elems.size() != b.elems.size() || a.defaults != b.defaults) return false;
      for (size_t k = 0; k < a.elems.size(); ++k)
        if (!equalNodes(*a.elems[k], *b.elems[k])) return false;
      return true;
  }
  return false;
}

// Holds the state of one compilation: it owns the vertices and counts the work done. Control
// starts at evaluate, which expands a vertex into fields and scalars; expansion calls resolve for
// references and evalExpr for other expressions, and those call evaluate on further vertices.
// Finished values are combined by unify and disjunction. Errors travel as Bottom nodes, exhausted
// budgets as a LimitError.
class Evaluator {
 public:
  explicit Evaluator(std::string filename) : filename_(std::move(filename)) {}

  // Each vertex is allocated separately, so its address stays the same while `vertices_` grows.
  // Arcs, frames and lets rely on this for their raw pointers, which are valid as long as the
  // evaluator lives.
  Vertex* newVertex(Vertex* parent, std::string label) {
    if (vertices_.size() >= kMaxVertices) throw LimitError{parent ? parent->structPos : Pos{}, "evaluation too complex"};
    vertices_.push_back(std::make_unique<Vertex>());
    Vertex* v = vertices_.back().get();
    v->parent = parent;
    v->label = std::move(label);
    v->depth = parent ? parent->depth + 1 : 0;
    return v;
  }

  // Wraps a ready value so that a comprehension variable or scope entry can be bound and
  // referenced in the same way as a field.
  Vertex* valueVertex(Vertex* parent, std::string label, NodePtr value) {
    Vertex* v = newVertex(parent, std::move(label));
    Conjunct c;
    c.value = std::move(value);
    v->conjuncts.push_back(std::move(c));
    return v;
  }

  // Computes the value once and caches it. A reference back to a vertex in progress gives an
  // incomplete error. Plain cycles like `a: b, b: a` do not get here, because expansion skips a
  // vertex it has already copied; `a: b + 1, b: a` does, since the operand needs a value and not
  // just conjuncts.
  NodePtr evaluate(Vertex* v) {
    Recursion r(*this, v->structPos);
    if (v->state == Vertex::Done) return v->result;
    if (v->state == Vertex::Evaluating || v->state == Vertex::Expanding)
      return bottom(v->structPos, "cycle in references", true);
    expand(v);
    v->state = Vertex::Evaluating;
    // Top is the identity of unification, so a vertex with no scalars and no struct conjunct
    // evaluates to `_`.
    NodePtr result = basic(v->structPos, kAll);
    for (const auto& s : v->scalars) result = unify(result, s);
    if (v->isStruct || !v->arcs.empty()) {
      auto s = std::make_shared<Node>();
      s->type = Node::Struct;
      s->pos = v->structPos;
      s->closed = v->closed;
      NodePtr notAllowed;
      for (const auto& arc : v->arcs) {
        // Definitions and hidden fields are not evaluated here and are left out of the value, but
        // they stay reachable through the vertex, which is why `select` looks there first.
        if (arc.definition || arc.hidden) continue;
        // The check waits until expansion is over, because a closing conjunct can come after the
        // field it forbids. For closed `#D: {a: int}`, the value `#D & {b: 1}` has an arc `b`
        // without permission and becomes an error. The first such field is the one reported.
        if (v->closed && !arc.declaredClosed && !notAllowed)
          notAllowed = bottom(arc.pos, format("field %s not allowed", pathLabel(arc.label)));
        s->fields.push_back(NodeField{arc.label, arc.optional, evaluate(arc.vertex)});
      }
      // The struct still has to agree with the scalars. A disjunction of structs is among those
      // and is narrowed by the fields here, whereas a number gives a conflict.
      result = notAllowed ? notAllowed : unify(s, result);
    }
    v->result = result;
    v->state = Vertex::Done;
    return result;
  }

  // Converts a scope value, depth first, charging one unit per value and the byte count of each
  // string. Kinds of JSON value with no case of their own become null.
  NodePtr fromJson(const Value& value, Pos p) {
    charge(1);
    switch (value.type()) {
      case Value::value_t::null: return make(Node::Null, p);
      case Value::value_t::boolean: {
        auto n = std::make_shared<Node>();
        n->type = Node::Bool;
        n->b = value.get<bool>();
        return n;
      }
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned: {
        auto n = std::make_shared<Node>();
        // An unsigned number above INT64_MAX does not fit the Int payload, so 9223372036854775808
        // becomes a Float; 9223372036854775807 is still an Int.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
          n->type = Node::Float;
          n->f = value.get<double>();
        } else {
          n->type = Node::Int;
          n->i = value.get<int64_t>();
        }
        return n;
      }
      case Value::value_t::number_float: {
        auto n = std::make_shared<Node>();
        n->type = Node::Float;
        n->f = value.get<double>();
        return n;
      }
      case Value::value_t::string: {
        auto n = std::make_shared<Node>();
        n->type = Node::String;
        n->s = value.get<std::string>();
        charge(n->s.size());
        return n;
      }
      case Value::value_t::array: {
        auto n = std::make_shared<Node>();
        n->type = Node::List;
        for (const auto& item : value) n->elems.push_back(fromJson(item, p));
        return n;
      }
      case Value::value_t::object: {
        auto n = std::make_shared<Node>();
        n->type = Node::Struct;
        for (const auto& [k, item] : value.items()) n->fields.push_back(NodeField{k, false, fromJson(item, p)});
        return n;
      }
      default: return make(Node::Null, p);
    }
  }

  const std::string& filename() const { return filename_; }

 private:
  // A scope guard that counts the current depth and the total steps. If the constructor throws,
  // the destructor does not run and the depth stays raised, which is of no consequence because
  // Compile abandons the evaluator after a LimitError.
  struct Recursion {
    Evaluator& e;
    Recursion(Evaluator& ev, Pos p) : e(ev) {
      if (++e.recursion_ > kMaxRecursion) throw LimitError{p, "evaluation too deep"};
      if (++e.steps_ > kMaxSteps) throw LimitError{p, "evaluation too complex"};
    }
    ~Recursion() { --e.recursion_; }
  };

  // Adds to a running total that is never reduced, even when a value is discarded. The error has
  // no source position, since callers pass only an amount.
  void charge(size_t n) {
    size_ += static_cast<long>(n);
    if (size_ > kMaxSize) throw LimitError{Pos{}, "value too large"};
  }

  // Finds the field or creates it with its own vertex. Position, definition and hidden flags come
  // from the first declaration. The returned reference points into `v->arcs`, so it must not be
  // used after another field is added to the same vertex.
  Arc& arcFor(Vertex* v, const std::string& label, Pos pos, bool optional, bool definition, bool hidden) {
    auto it = v->arcIndex.find(label);
    if (it == v->arcIndex.end()) {
      v->arcIndex[label] = v->arcs.size();
      Arc a;
      a.label = label;
      a.pos = pos;
      a.definition = definition;
      a.hidden = hidden;
      a.vertex = newVertex(v, label);
      a.vertex->structPos = pos;
      v->arcs.push_back(std::move(a));
      it = v->arcIndex.find(label);
    }
    Arc& a = v->arcs[it->second];
    // `a?: int` together with `a: 1` gives a regular field in either order, since no later
    // declaration sets the flag again.
    if (!optional) a.optional = false;
    return a;
  }

  // Pending work of an expansion: embeddings, comprehensions and dynamic
  // fields, which may refer to the struct's own static fields.
  struct Pending {
    const Expr* embed = nullptr;
    const Comprehension* comprehension = nullptr;
    const Decl* decl = nullptr;  // a dynamic label at decl->labels[labelIndex]
    size_t labelIndex = 0;
    Env env;
    bool closed = false;
    bool allowed = false;  // fields it makes are allowed in a closed struct
  };

  // Queues of one expansion. Conjuncts in `work` run before anything in `pending`. `copied` holds
  // the vertices whose conjuncts were already taken, so `x & x` copies once and a loop of
  // references comes to an end.
  struct Expansion {
    std::deque<Conjunct> work;
    std::deque<Pending> pending;
    std::set<Vertex*> copied;
  };

  // Turns conjuncts into arcs and scalars without evaluating the static fields. It is a no-op
  // unless the vertex is New, so a caller that re-enters it during expansion sees the arcs made so
  // far.
  void expand(Vertex* v) {
    if (v->state != Vertex::New) return;
    Recursion r(*this, v->structPos);
    v->state = Vertex::Expanding;
    // A struct containing itself, such as `#L: {next: #L}`, makes a deeper vertex at each level.
    // Here the descent ends in an error value rather than an exception, so in `next: null | #L`
    // the deepest level can still settle on null.
    if (v->depth > kMaxVertexDepth) {
      v->scalars.push_back(bottom(v->structPos, "structural cycle"));
      v->state = Vertex::Expanded;
      return;
    }
    Expansion x;
    // Marks the vertex as already copied, so `a: a` adds nothing and leaves `a` unconstrained.
    x.copied.insert(v);
    for (const auto& c : v->conjuncts) x.work.push_back(c);
    // Deferred work runs one item at a time, and only with `work` empty. In `{if on {port: 80},
    // on: true}` the field `on` thus exists before the condition is tested, and fields made by one
    // item exist before the next item runs.
    for (;;) {
      while (!x.work.empty()) {
        Conjunct c = std::move(x.work.front());
        x.work.pop_front();
        addConjunct(v, c, x);
      }
      if (x.pending.empty()) break;
      Pending p = std::move(x.pending.front());
      x.pending.pop_front();
      runPending(v, p, x);
    }
    v->state = Vertex::Expanded;
  }

  // Either adds the conjunct to the vertex or replaces it by simpler ones at the front of the
  // queue. Struct literals, `&` and references stay syntax as long as possible, because their
  // inner references must see the fields of `v` after merging.
  void addConjunct(Vertex* v, const Conjunct& c, Expansion& x) {
    Recursion r(*this, v->structPos);
    if (c.value) return addValue(v, c.value, c.closed);
    if (c.lit) return addStructLit(v, *c.lit, c.env, c.closed, x, c.allowed);
    if (c.decl) return addShorthand(v, *c.decl, c.labelIndex, c.env, c.closed, x);
    const Expr& e = *c.expr;
    switch (e.kind) {
      case Expr::Struct: return addStructLit(v, *e.structLit, c.env, c.closed, x);
      case Expr::Paren: {
        Conjunct inner = c;
        inner.expr = e.x.get();
        x.work.push_front(std::move(inner));
        return;
      }
      case Expr::Binary:
        // Both sides become conjuncts of the same vertex instead of being evaluated and unified as
        // values. In `{a: int, b: a + 1} & {a: 2}` the `a` in the sum is therefore the merged
        // field, and `b` becomes 3.
        if (e.text == "&") {
          Conjunct l = c, rr = c;
          l.expr = e.x.get();
          rr.expr = e.y.get();
          // In place, so fields keep the order in which they are written.
          x.work.push_front(std::move(rr));
          x.work.push_front(std::move(l));
          return;
        }
        break;
      case Expr::Ident:
      case Expr::Selector:
      case Expr::Index: {
        Ref ref = resolve(e, c.env, v);
        if (!ref.vertex) return addValue(v, ref.value, c.closed);
        if (!x.copied.insert(ref.vertex).second) return;  // a reference cycle: adds nothing
        const auto& from = ref.vertex->conjuncts;
        // Walks backwards because each copy is pushed to the front; the copies then run in their
        // original order, ahead of whatever followed the reference. Each copy keeps the
        // environment it was declared in, while a literal gets a new frame bound to `v`.
        for (auto it = from.rbegin(); it != from.rend(); ++it) {
          // Copying is a loop, not a call, so no guard counts it; without this a chain of
          // references that doubles its conjuncts would go unmeasured.
          if (++steps_ > kMaxSteps) throw LimitError{e.pos, "evaluation too complex"};
          Conjunct copy = *it;
          // Closedness accumulates: a copy is closed if it already was, if the reference sits in a
          // closed conjunct, or if the target is a definition. Nothing along the way opens it
          // again.
          copy.closed = it->closed || c.closed || ref.definition;
          x.work.push_front(std::move(copy));
        }
        return;
      }
      default: break;
    }
    addValue(v, evalExpr(e, c.env, v), c.closed);
  }

  // Struct values are merged field by field, so they combine with literals in the same vertex.
  // Lists, disjunctions, scalars, types and errors are stored whole and unified later by evaluate.
  void addValue(Vertex* v, const NodePtr& n, bool closed) {
    if (n->type != Node::Struct) {
      v->scalars.push_back(n);
      return;
    }
    if (!v->isStruct) v->structPos = n->pos;
    v->isStruct = true;
    bool close = closed || n->closed;
    if (close) v->closed = true;
    for (const auto& f : n->fields) {
      Arc& a = arcFor(v, f.label, n->pos, f.optional, false, false);
      // The fields of a closed value are the permitted ones. The flag also goes into each field's
      // conjunct below, so nested structs close too.
      if (close) a.declaredClosed = true;
      Conjunct c;
      c.value = f.value;
      c.closed = close;
      a.vertex->conjuncts.push_back(std::move(c));
    }
  }

  // Adds the body of a struct to `v` under a new frame. Static fields become arcs at once;
  // embeddings, comprehensions and dynamic labels are queued. A `let` does nothing here and is
  // created by letVertex when first referenced.
  void addStructLit(Vertex* v, const StructLit& lit, const Env& env, bool closed, Expansion& x,
                    bool allowedByParent = false) {
    bool hasEmbed = false, hasOther = false;
    for (const auto& d : lit.decls) {
      if (d.kind == Decl::Embed) hasEmbed = true;
      else if (d.kind != Decl::Let) hasOther = true;
    }
    // A literal holding only embeddings takes the nature of what it embeds, so `{5}` is the number
    // 5. An empty literal, or one holding just a `let`, is still a struct.
    if (hasOther || !hasEmbed) {
      if (!v->isStruct) v->structPos = lit.pos;
      v->isStruct = true;
    }
    if (closed) v->closed = true;
    auto frame = std::make_shared<Frame>();
    frame->kind = Frame::Struct;
    frame->parent = env;
    frame->lit = &lit;
    frame->vertex = v;
    Env f = frame;
    // A struct that embeds a definition is closed by it, but allows its own fields.
    bool allowed = closed || hasEmbed || allowedByParent;
    for (const auto& d : lit.decls) {
      switch (d.kind) {
        case Decl::Field: addLabel(v, d, 0, f, closed, allowed, x); break;
        case Decl::Embed: x.pending.push_back(Pending{d.value.get(), nullptr, nullptr, 0, f, closed, allowed}); break;
        case Decl::Comprehension:
          v->isStruct = true;
          x.pending.push_back(Pending{nullptr, d.comprehension.get(), nullptr, 0, f, closed, allowed});
          break;
        case Decl::Let: break;
      }
    }
  }

  // The label at `index` of a field declaration, in the struct `v`.
  void addLabel(Vertex* v, const Decl& d, size_t index, const Env& env, bool closed, bool allowed, Expansion& x) {
    const Label& l = d.labels[index];
    // The name needs evaluation and may depend on sibling fields, so it is worked out in
    // runPending, which then calls addField just as the static path does.
    if (l.kind == Label::Dynamic) {
      x.pending.push_back(Pending{nullptr, nullptr, &d, index, env, closed, allowed});
      return;
    }
    addField(v, d, index, l.name, env, closed, allowed);
  }

  // Adds one label's contribution to its arc. For `a: b: 1`, index 0 gives `a` a conjunct that
  // holds the declaration at label 1, and expanding `a` later gives `b` the value expression.
  void addField(Vertex* v, const Decl& d, size_t index, const std::string& name, const Env& env, bool closed,
                bool allowed) {
    const Label& l = d.labels[index];
    Arc& a = arcFor(v, name, l.pos, l.optional, l.definition(), l.hidden());
    // Permission is only ever added. One declaration that allows the field is enough, whatever the
    // other conjuncts say.
    if (closed || allowed) a.declaredClosed = true;
    Conjunct c;
    c.env = env;
    // Closing begins at a definition's label and is handed down through the nested literals of its
    // value.
    c.closed = closed || l.definition();
    if (index + 1 < d.labels.size()) {
      c.decl = &d;
      c.labelIndex = index + 1;
    } else {
      c.expr = d.value.get();
    }
    a.vertex->conjuncts.push_back(std::move(c));
  }

  // `b: c: v` inside the field `a` of `a: b: c: v`: an implicit struct with one field.
  void addShorthand(Vertex* v, const Decl& d, size_t index, const Env& env, bool closed, Expansion& x) {
    if (!v->isStruct) v->structPos = d.labels[index].pos;
    v->isStruct = true;
    if (closed) v->closed = true;
    // This frame puts the label in scope for everything to its right: in `a: b: c: v`, the
    // expression `v` can refer to `b` and `c` as well as `a`.
    auto frame = std::make_shared<Frame>();
    frame->kind = Frame::Field;
    frame->parent = env;
    frame->decl = &d;
    frame->labelIndex = index;
    frame->vertex = v;
    addLabel(v, d, index, frame, closed, closed, x);
  }

  // Runs one deferred item. Embeddings and comprehension bodies go back to `work` as conjuncts, so
  // they pass through the same merging as written fields; a dynamic label becomes a field once its
  // name is a string.
  void runPending(Vertex* v, const Pending& p, Expansion& x) {
    if (p.embed) {
      Conjunct c;
      c.expr = p.embed;
      c.env = p.env;
      c.closed = p.closed;
      x.work.push_back(std::move(c));
      return;
    }
    if (p.comprehension) {
      // Bodies are only queued here and expanded after the clauses have finished. If a later
      // iteration fails, the earlier bodies stay queued, but the error among the scalars makes the
      // whole vertex an error.
      NodePtr err = runClauses(*p.comprehension, 0, p.env, v, [&](const Env& env) {
        Conjunct c;
        c.lit = p.comprehension->body.get();
        c.env = env;
        c.closed = p.closed;
        c.allowed = p.allowed;
        x.work.push_back(std::move(c));
      });
      if (err) v->scalars.push_back(err);
      return;
    }
    const Label& l = p.decl->labels[p.labelIndex];
    // A default counts as the name, so `(*"a" | "b"): 1` declares `a`.
    NodePtr name = defaultOf(evalExpr(*l.expr, p.env, v));
    if (name->type == Node::String)
      return addField(v, *p.decl, p.labelIndex, name->s, p.env, p.closed, p.allowed);
    if (name->type == Node::Bottom) return v->scalars.push_back(name);
    // A type or an unresolved disjunction may still become a string, so this is incomplete; a
    // concrete non-string such as 3 falls through to the definite error.
    if (!isConcreteScalar(*name)) return v->scalars.push_back(bottom(l.pos, "label is not concrete", true));
    v->scalars.push_back(bottom(l.pos, format("invalid label %s: not a string", describeNode(*name))));
  }

  // Runs the clauses from `index` on; `yield` gets the environment of each
  // result. An error of a clause is returned.
  template <class Yield>
  NodePtr runClauses(const Comprehension& c, size_t index, const Env& env, Vertex* ctx, Yield&& yield) {
    Recursion r(*this, c.clauses.empty() ? Pos{} : c.clauses[0].pos);
    // Past the last clause, the environment carries all bindings and makes one result. `for x in
    // [1, 2] for y in [3, 4]` yields four times, with `y` changing fastest. A null return means no
    // error, even when nothing was yielded.
    if (index == c.clauses.size()) {
      yield(env);
      return nullptr;
    }
    const Clause& cl = c.clauses[index];
    switch (cl.kind) {
      case Clause::For: {
        NodePtr src = defaultOf(evalExpr(*cl.expr, env, ctx));
        if (src->type == Node::Bottom) return src;
        // Each iteration has its own frame and vertices. Callers may use the environment after the
        // loop has moved on, as runPending does, so sharing one frame would show every body the
        // last element.
        auto bind = [&](NodePtr key, NodePtr value) -> NodePtr {
          auto frame = std::make_shared<Frame>();
          frame->kind = Frame::Bindings;
          frame->parent = env;
          if (!cl.key.empty()) frame->bindings[cl.key] = valueVertex(ctx, cl.key, std::move(key));
          frame->bindings[cl.value] = valueVertex(ctx, cl.value, std::move(value));
          return runClauses(c, index + 1, frame, ctx, yield);
        };
        if (src->type == Node::List) {
          for (size_t k = 0; k < src->elems.size(); ++k) {
            auto key = make(Node::Int, cl.pos);
            // The cast is allowed because the node was just made and nothing else holds it yet;
            // after `bind` it counts as immutable.
            std::const_pointer_cast<Node>(key)->i = static_cast<int64_t>(k);
            if (NodePtr err = bind(key, src->elems[k])) return err;
          }
          return nullptr;
        }
        if (src->type == Node::Struct) {
          for (const auto& f : src->fields) {
            // An optional field only constrains a value that may be absent, so it gives no
            // iteration.
            if (f.optional) continue;
            auto key = make(Node::String, cl.pos);
            std::const_pointer_cast<Node>(key)->s = f.label;
            if (NodePtr err = bind(key, f.value)) return err;
          }
          return nullptr;
        }
        // `for x in string` may still turn into a list and is incomplete, while `for x in 5` can
        // never be ranged over and is a definite error.
        if (!isConcreteScalar(*src) && src->type != Node::Null)
          return bottom(cl.pos, format("cannot range over %s (incomplete)", describeNode(*src)), true);
        return bottom(cl.pos, format("cannot range over %s (found %s, want list or struct)", describeNode(*src),
                                     kindName(kindOf(*src))));
      }
      case Clause::If: {
        NodePtr cond = defaultOf(evalExpr(*cl.expr, env, ctx));
        if (cond->type == Node::Bottom) return cond;
        // A false condition ends this branch with no result and no error.
        if (cond->type == Node::Bool) return cond->b ? runClauses(c, index + 1, env, ctx, yield) : nullptr;
        if (cond->type == Node::Basic || cond->type == Node::Disj)
          return bottom(cl.pos, format("incomplete condition %s", describeNode(*cond)), true);
        return bottom(cl.pos, format("invalid condition %s (found %s, want bool)", describeNode(*cond),
                                     kindName(kindOf(*cond))));
      }
      case Clause::Let: {
        auto frame = std::make_shared<Frame>();
        frame->kind = Frame::Bindings;
        frame->parent = env;
        Vertex* lv = newVertex(ctx, cl.key);
        Conjunct lc;
        lc.expr = cl.expr.get();
        // The expression gets the outer environment, so in a comprehension `let x = x + 1` reads
        // an earlier `x`. It is evaluated only if the name is used.
        lc.env = env;
        lv->conjuncts.push_back(std::move(lc));
        lv->structPos = cl.pos;
        frame->bindings[cl.key] = lv;
        return runClauses(c, index + 1, frame, ctx, yield);
      }
    }
    return nullptr;
  }

  // --- references ---

  struct Ref {
    // The target of a reference, either a vertex or a finished value. A vertex is preferred,
    // because its conjuncts can be copied and bound anew at the place of use; a value is fixed.
    Vertex* vertex = nullptr;
    NodePtr value;
    bool definition = false;
  };

  static Ref valueRef(NodePtr n) { return Ref{nullptr, std::move(n), false}; }

  // Looks only at arcs that exist already. A missing label gives an empty Ref, with neither vertex
  // nor value, so `select` expands the vertex before it calls this.
  Ref arcRef(Vertex* v, const std::string& label) {
    auto it = v->arcIndex.find(label);
    if (it == v->arcIndex.end()) return Ref{};
    const Arc& a = v->arcs[it->second];
    return Ref{a.vertex, nullptr, a.definition};
  }

  // Follows a chain like `a.b.c` from the left, staying on vertices where it can so that the last
  // field keeps its conjuncts. A base that is not itself a reference, such as a literal in
  // parentheses, is evaluated first.
  Ref resolve(const Expr& e, const Env& env, Vertex* ctx) {
    Recursion r(*this, e.pos);
    if (e.kind == Expr::Ident) return resolveIdent(e, env);
    Ref base;
    if (e.x->kind == Expr::Ident || e.x->kind == Expr::Selector || e.x->kind == Expr::Index)
      base = resolve(*e.x, env, ctx);
    else
      base = valueRef(evalExpr(*e.x, env, ctx));
    if (e.kind == Expr::Selector) return select(base, e.text, e.pos);
    NodePtr index = defaultOf(evalExpr(*e.y, env, ctx));
    if (index->type == Node::Bottom) return valueRef(index);
    // `x["a"]` takes the same path as `x.a`, so it also stays on vertices. A numeric index instead
    // needs the list evaluated and gives back a finished element.
    if (index->type == Node::String) return select(base, index->s, e.pos);
    NodePtr list = base.vertex ? evaluate(base.vertex) : base.value;
    list = defaultOf(list);
    if (list->type == Node::Bottom) return valueRef(list);
    if (index->type != Node::Int) {
      if (!isConcreteScalar(*index)) return valueRef(bottom(e.pos, "incomplete index", true));
      return valueRef(bottom(e.pos, format("invalid index %s", describeNode(*index))));
    }
    if (list->type == Node::List) {
      // The sign is tested before the cast, which would turn -1 into a huge unsigned number. For a
      // list of length 3, the valid indexes are 0 to 2.
      if (index->i < 0 || static_cast<size_t>(index->i) >= list->elems.size())
        return valueRef(bottom(e.pos, format("index out of range [%d] with length %d", index->i, list->elems.size())));
      return valueRef(list->elems[static_cast<size_t>(index->i)]);
    }
    if (list->type == Node::Basic || list->type == Node::Disj)
      return valueRef(bottom(e.pos, format("cannot index %s (incomplete)", describeNode(*list)), true));
    return valueRef(bottom(e.pos, format("invalid operation: cannot index %s", describeNode(*list))));
  }

  // Tries the vertex first, which needs only expansion. This lets `x: {a: 1, b: x.a}` find `a`
  // while `x` is still being evaluated, and reaches the definitions and hidden fields that values
  // leave out.
  Ref select(const Ref& base, const std::string& label, Pos pos) {
    if (base.vertex) {
      expand(base.vertex);
      Ref r = arcRef(base.vertex, label);
      if (r.vertex) return r;
    }
    // Needed when the fields are not arcs: for `x: *{a: 1} | {a: 2}` the default is chosen first,
    // and then `x.a` is 1. If the base is in progress, evaluate returns its cycle error here.
    NodePtr v = defaultOf(base.vertex ? evaluate(base.vertex) : base.value);
    if (v->type == Node::Bottom) return valueRef(v);
    if (v->type == Node::Struct) {
      for (const auto& f : v->fields)
        if (f.label == label) return valueRef(f.value);
      return valueRef(bottom(pos, format("undefined field: %s", pathLabel(label))));
    }
    if (v->type == Node::Basic || v->type == Node::Disj)
      return valueRef(bottom(pos, format("undefined field: %s (incomplete value %s)", pathLabel(label),
                                         describeNode(*v)),
                             true));
    return valueRef(bottom(pos, format("invalid selector %s on %s", pathLabel(label), describeNode(*v))));
  }

  // Searches the scopes from the innermost outwards. What counts is the label written in each
  // literal, not the merged fields, so in `{b: a} & {a: 1}` the name `a` is not found in the first
  // literal. Once a scope matches, though, the result is the merged field of its vertex.
  Ref resolveIdent(const Expr& e, const Env& env) {
    const std::string& name = e.text;
    for (Env cur = env; cur; cur = cur->parent) {
      const Frame* f = cur.get();
      switch (f->kind) {
        case Frame::Struct:
          for (const auto& d : f->lit->decls) {
            // Only the first label belongs to this scope; the later labels of a shorthand are
            // found through their own Field frames.
            if (d.kind == Decl::Field && labelMatches(d.labels[0], name)) return arcRef(f->vertex, name);
            if (d.kind == Decl::Let && d.letName == name) return Ref{letVertex(cur, d), nullptr, false};
          }
          break;
        case Frame::Field:
          if (labelMatches(f->decl->labels[f->labelIndex], name)) return arcRef(f->vertex, name);
          break;
        case Frame::Bindings: {
          auto it = f->bindings.find(name);
          // Bindings have no arc to carry the definition flag, so it is taken from the name; a
          // scope entry beginning with `#` then closes the structs that refer to it.
          if (it != f->bindings.end()) return Ref{it->second, nullptr, name.starts_with("#")};
          break;
        }
      }
    }
    // Type names are tried after all scopes, so a field called `string` hides the type.
    static const std::map<std::string, unsigned> kTypes{
        {"string", kString}, {"int", kInt}, {"float", kFloat}, {"number", kInt | kFloat}, {"bool", kBool}};
    if (auto it = kTypes.find(name); it != kTypes.end()) return valueRef(basic(e.pos, it->second));
    // Names that are known but not evaluated get an explicit unsupported error rather than a
    // misleading "not found".
    static const std::set<std::string> kBuiltins{
        "bytes",   "uint",    "uint8",   "uint16",  "uint32", "uint64", "uint128", "int8", "int16",
        "int32",   "int64",   "int128",  "float32", "float64", "rune",  "len",     "close", "and",
        "or",      "div",     "mod",     "quo",     "rem",     "__and", "__or"};
    if (kBuiltins.count(name)) return valueRef(unsupportedNode(e.pos, "builtin " + name));
    return valueRef(bottom(e.pos, format("reference %q not found", name)));
  }

  Vertex* letVertex(const Env& f, const Decl& d) {
    auto it = f->vertex->lets.find(&d);
    if (it != f->vertex->lets.end()) return it->second;
    Vertex* lv = newVertex(f->vertex, d.letName);
    lv->structPos = d.pos;
    Conjunct c;
    c.expr = d.value.get();
    // The let sees the struct it is declared in.
    c.env = f;
    lv->conjuncts.push_back(std::move(c));
    // Stored before anything evaluates it, so `let x = x + 1` in a struct meets the same vertex
    // again and reports a cycle instead of creating vertices without end.
    f->vertex->lets[&d] = lv;
    return lv;
  }

  // --- expressions ---

  NodePtr tempEval(const Expr& e, const Env& env, Vertex* ctx) {
    // A temporary child of `ctx` that is not entered among its arcs. It gives literals, `&` and
    // alternatives a place to expand in, and its depth counts towards the structural limit.
    Vertex* t = newVertex(ctx, ctx ? ctx->label : "");
    t->structPos = e.pos;
    Conjunct c;
    c.expr = &e;
    c.env = env;
    t->conjuncts.push_back(std::move(c));
    return evaluate(t);
  }

  // Evaluates to a value at once, unlike addConjunct, which keeps structs and references open to
  // merging. Forms that need merging go back through tempEval; an identifier or selector ends in
  // the cached value of its vertex.
  NodePtr evalExpr(const Expr& e, const Env& env, Vertex* ctx) {
    Recursion r(*this, e.pos);
    switch (e.kind) {
      case Expr::Null: return make(Node::Null, e.pos);
      case Expr::Bool: {
        auto n = std::make_shared<Node>();
        n->type = Node::Bool;
        n->pos = e.pos;
        n->b = e.boolValue;
        return n;
      }
      case Expr::Int: {
        auto n = std::make_shared<Node>();
        n->type = Node::Int;
        n->pos = e.pos;
        n->i = e.intValue;
        return n;
      }
      case Expr::Float: {
        auto n = std::make_shared<Node>();
        n->type = Node::Float;
        n->pos = e.pos;
        n->f = e.floatValue;
        return n;
      }
      case Expr::String: return evalString(e, env, ctx);
      case Expr::Top: return basic(e.pos, kAll);
      case Expr::Ident:
      case Expr::Selector:
      case Expr::Index: {
        Ref ref = resolve(e, env, ctx);
        if (!ref.vertex) return ref.value ? ref.value : bottom(e.pos, "undefined field");
        return evaluate(ref.vertex);
      }
      case Expr::Paren: return evalExpr(*e.x, env, ctx);
      case Expr::Struct: return tempEval(e, env, ctx);
      case Expr::List: return evalList(e, env, ctx);
      case Expr::Unary: return evalUnary(e, env, ctx);
      case Expr::Binary:
        if (e.text == "&") return tempEval(e, env, ctx);
        return evalBinary(e, env, ctx);
      case Expr::Disjunction: {
        std::vector<NodePtr> alts;
        // Each alternative has its own vertex, so a failure in one leaves the others untouched.
        // Its fields are unified with other conjuncts only later, as values.
        for (const auto& a : e.alts) alts.push_back(tempEval(*a, env, ctx));
        return disjunction(std::move(alts), e.defaults, e.pos);
      }
    }
    return bottom(e.pos, "invalid expression");
  }

  // Plain text is copied, while an interpolated part must be a concrete string, number or bool
  // after taking its default. The first error becomes the result of the whole string.
  NodePtr evalString(const Expr& e, const Env& env, Vertex* ctx) {
    auto n = std::make_shared<Node>();
    n->type = Node::String;
    n->pos = e.pos;
    if (!e.interpolated) {
      n->s = e.text;
      return n;
    }
    for (const auto& part : e.parts) {
      if (!part.expr) {
        n->s += part.text;
        continue;
      }
      NodePtr v = defaultOf(evalExpr(*part.expr, env, ctx));
      switch (v->type) {
        case Node::Bottom: return v;
        case Node::String: n->s += v->s; break;
        case Node::Int: n->s += std::to_string(v->i); break;
        case Node::Float: n->s += formatFloat(v->f); break;
        case Node::Bool: n->s += v->b ? "true" : "false"; break;
        case Node::Basic:
        case Node::Disj:
          return bottom(part.expr->pos, format("incomplete value %s in interpolation", describeNode(*v)), true);
        default:
          return bottom(part.expr->pos, format("invalid interpolation: %s (%s)", describeNode(*v),
                                               kindName(kindOf(*v))));
      }
      // Charges the full length built so far, not just the new part: three inserted strings of 10
      // bytes cost 10 + 20 + 30 = 60.
      charge(n->s.size());
    }
    return n;
  }

  // Each element is evaluated in a vertex labelled with its index. Comprehension results are
  // appended in place, so `[1, for x in [5, 6] {x}]` gives `[1, 5, 6]`. An element that fails
  // stays in the list as an error node, but a failing clause replaces the whole list.
  NodePtr evalList(const Expr& e, const Env& env, Vertex* ctx) {
    auto n = std::make_shared<Node>();
    n->type = Node::List;
    n->pos = e.pos;
    for (const auto& el : e.elems) {
      if (el.value) {
        Vertex* v = newVertex(ctx, std::to_string(n->elems.size()));
        v->structPos = el.pos;
        Conjunct c;
        c.expr = el.value.get();
        c.env = env;
        v->conjuncts.push_back(std::move(c));
        n->elems.push_back(evaluate(v));
        charge(1);
        continue;
      }
      NodePtr err = runClauses(*el.comprehension, 0, env, ctx, [&](const Env& inner) {
        Vertex* v = newVertex(ctx, std::to_string(n->elems.size()));
        v->structPos = el.pos;
        Conjunct c;
        c.lit = el.comprehension->body.get();
        c.env = inner;
        v->conjuncts.push_back(std::move(c));
        // Evaluated inside the callback, so the results are in the list before the next iteration
        // asks for its size.
        n->elems.push_back(evaluate(v));
        charge(1);
      });
      if (err) return err;
    }
    return n;
  }

  NodePtr incompleteOperand(const Expr& e, const Node& v) {
    return bottom(e.pos, format("non-concrete value %s in operand to %s", describeNode(v), e.text), true);
  }

  NodePtr evalUnary(const Expr& e, const Env& env, Vertex* ctx) {
    NodePtr x = evalExpr(*e.x, env, ctx);
    // Returned before the default is taken, so a marked disjunction keeps its alternatives.
    if (e.text == "*") return x;  // a default mark outside a disjunction
    x = defaultOf(x);
    if (x->type == Node::Bottom) return x;
    // Works on a copy because the operand may be a cached result shared with other users.
    auto n = std::make_shared<Node>(*x);
    n->pos = e.pos;
    if (e.text == "!") {
      if (x->type == Node::Bool) {
        n->b = !x->b;
        return n;
      }
    } else if (x->type == Node::Int) {
      if (e.text == "-") {
        // The negation of INT64_MIN is 2^63, one more than an int64_t can hold.
        if (x->i == INT64_MIN) return bottom(e.pos, "integer overflow");
        n->i = -x->i;
      }
      return n;
    } else if (x->type == Node::Float) {
      if (e.text == "-") n->f = -x->f;
      return n;
    }
    if (x->type == Node::Basic || x->type == Node::Disj) return incompleteOperand(e, *x);
    return bottom(e.pos, format("invalid operation %s%s (%s)", e.text, describeNode(*x), kindName(kindOf(*x))));
  }

  // Both operands are evaluated before the operator is considered, so there is no short circuit:
  // `false && x` is an error if `x` is. When both fail, the left error is returned.
  NodePtr evalBinary(const Expr& e, const Env& env, Vertex* ctx) {
    NodePtr a = defaultOf(evalExpr(*e.x, env, ctx));
    NodePtr b = defaultOf(evalExpr(*e.y, env, ctx));
    if (a->type == Node::Bottom) return a;
    if (b->type == Node::Bottom) return b;
    // Structs and lists pass this test although they are not scalars, so that misuse is reported
    // as a type error and not as an incomplete value.
    if (!isConcreteScalar(*a) && a->type != Node::Struct && a->type != Node::List) return incompleteOperand(e, *a);
    if (!isConcreteScalar(*b) && b->type != Node::Struct && b->type != Node::List) return incompleteOperand(e, *b);
    const std::string& op = e.text;
    auto invalid = [&] {
      return bottom(e.pos, format("invalid operands %s and %s to '%s' (type %s and %s)", describeNode(*a),
                                  describeNode(*b), op, kindName(kindOf(*a)), kindName(kindOf(*b))));
    };
    auto boolean = [&](bool v) {
      auto n = std::make_shared<Node>();
      n->type = Node::Bool;
      n->pos = e.pos;
      n->b = v;
      return n;
    };
    bool numbers = (a->type == Node::Int || a->type == Node::Float) && (b->type == Node::Int || b->type == Node::Float);
    auto asDouble = [](const Node& n) { return n.type == Node::Int ? static_cast<double>(n.i) : n.f; };
    if (op == "+") {
      auto n = std::make_shared<Node>();
      n->pos = e.pos;
      if (a->type == Node::Int && b->type == Node::Int) {
        n->type = Node::Int;
        // The builtin stores the sum and returns true if it did not fit, so signed overflow,
        // undefined in C++, does not occur.
        if (__builtin_add_overflow(a->i, b->i, &n->i)) return bottom(e.pos, "integer overflow");
        return n;
      }
      if (numbers) {
        n->type = Node::Float;
        n->f = asDouble(*a) + asDouble(*b);
        // Keeps infinities and NaN out of the values, since they could not be written as JSON
        // numbers.
        if (!std::isfinite(n->f)) return bottom(e.pos, "float overflow");
        return n;
      }
      if (a->type == Node::String && b->type == Node::String) {
        charge(a->s.size() + b->s.size());
        n->type = Node::String;
        n->s = a->s + b->s;
        return n;
      }
      if (a->type == Node::List && b->type == Node::List) {
        // Counts elements, not their contents, because the new list shares the element nodes.
        charge(a->elems.size() + b->elems.size());
        n->type = Node::List;
        n->elems = a->elems;
        n->elems.insert(n->elems.end(), b->elems.begin(), b->elems.end());
        return n;
      }
      return invalid();
    }
    if (op == "&&" || op == "||") {
      if (a->type != Node::Bool || b->type != Node::Bool) return invalid();
      return boolean(op == "&&" ? (a->b && b->b) : (a->b || b->b));
    }
    if (op == "==" || op == "!=") {
      bool eq;
      // Integers are compared exactly. As doubles, 9007199254740992 and 9007199254740993 would be
      // the same number.
      if (numbers && a->type == Node::Int && b->type == Node::Int) eq = a->i == b->i;
      else if (numbers) eq = asDouble(*a) == asDouble(*b);
      else if (a->type == Node::Null || b->type == Node::Null) eq = a->type == b->type;
      else if (a->type != b->type) return invalid();
      else if (a->type == Node::Struct || a->type == Node::List) return invalid();
      else eq = equalNodes(*a, *b);
      return boolean(op == "==" ? eq : !eq);
    }
    // <, <=, >, >=
    int cmp;
    if (numbers) {
      if (a->type == Node::Int && b->type == Node::Int) cmp = a->i < b->i ? -1 : a->i > b->i ? 1 : 0;
      else cmp = asDouble(*a) < asDouble(*b) ? -1 : asDouble(*a) > asDouble(*b) ? 1 : 0;
    } else if (a->type == Node::String && b->type == Node::String) {
      cmp = a->s.compare(b->s);
    } else {
      return invalid();
    }
    if (op == "<") return boolean(cmp < 0);
    if (op == "<=") return boolean(cmp <= 0);
    if (op == ">") return boolean(cmp > 0);
    return boolean(cmp >= 0);
  }

  // --- values ---

  NodePtr disjunction(std::vector<NodePtr> alts, std::vector<bool> defaults, Pos pos) {
    // Flattens nested disjunctions, drops failures, merges duplicates and normalizes the default
    // marks. Other code relies on this shape: the elements of a Disj are neither Disj nor Bottom,
    // and there are at least two.
    std::vector<NodePtr> flat;
    std::vector<bool> flatDefaults;
    for (size_t k = 0; k < alts.size(); ++k) {
      const NodePtr& a = alts[k];
      if (a->type == Node::Disj) {
        bool inner = false;
        for (bool d : a->defaults) inner = inner || d;
        for (size_t j = 0; j < a->elems.size(); ++j) {
          flat.push_back(a->elems[j]);
          // A mark on a nested disjunction narrows to the inner defaults if it has some: `*(*1 |
          // 2) | 3` marks only 1, while `*(1 | 2) | 3` marks both 1 and 2.
          flatDefaults.push_back(defaults[k] && (!inner || a->defaults[j]));
        }
      } else {
        flat.push_back(a);
        flatDefaults.push_back(defaults[k]);
      }
    }
    auto n = std::make_shared<Node>();
    n->type = Node::Disj;
    n->pos = pos;
    NodePtr firstError;
    bool allIncomplete = true;
    for (size_t k = 0; k < flat.size(); ++k) {
      charge(1);
      if (flat[k]->type == Node::Bottom) {
        if (!firstError) firstError = flat[k];
        allIncomplete = allIncomplete && flat[k]->incomplete;
        continue;
      }
      bool dup = false;
      for (size_t j = 0; j < n->elems.size(); ++j) {
        if (equalNodes(*n->elems[j], *flat[k])) {
          dup = true;
          // The mark survives whichever duplicate carried it. For `1 | *1 | 2` the result is 1 and
          // 2, with 1 as the default.
          if (flatDefaults[k]) n->defaults[j] = true;
        }
      }
      if (dup) continue;
      n->elems.push_back(flat[k]);
      n->defaults.push_back(flatDefaults[k]);
    }
    // All alternatives failed. The first error is quoted as the reason, and the result is
    // incomplete only if each failure was, because one definite conflict does not make the others
    // final.
    if (n->elems.empty()) {
      if (firstError && firstError->unsupported) return firstError;
      return bottom(pos, "empty disjunction" + (firstError ? ": " + firstError->s : std::string()),
                    firstError && allIncomplete);
    }
    // With one alternative left there is no choice to make, so the plain value is returned and
    // callers need not treat it specially.
    if (n->elems.size() == 1) return n->elems[0];
    bool all = true;
    for (bool d : n->defaults) all = all && d;
    // Marking everything prefers nothing. Clearing the flags gives `*1 | *2` the same form as `1 |
    // 2`, which equalNodes would otherwise tell apart.
    if (all) n->defaults.assign(n->defaults.size(), false);
    return n;
  }

  // Combines two finished values without changing either. An error on the left wins over one on
  // the right. Disjunctions are handled before the kinds are compared, since they have no kind of
  // their own.
  NodePtr unify(const NodePtr& a, const NodePtr& b) {
    Recursion r(*this, b->pos);
    if (a->type == Node::Bottom) return a;
    if (b->type == Node::Bottom) return b;
    if (a->type == Node::Disj || b->type == Node::Disj) {
      auto altsOf = [](const NodePtr& n, std::vector<NodePtr>& alts, std::vector<bool>& defs) {
        if (n->type != Node::Disj) {
          alts.push_back(n);
          defs.push_back(true);
          return;
        }
        bool any = false;
        for (bool d : n->defaults) any = any || d;
        alts = n->elems;
        // A disjunction without marks counts as all default, so it does not cancel the other
        // side's choice: `(*1 | 2) & (1 | 2)` keeps 1 as the default.
        for (bool d : n->defaults) defs.push_back(!any || d);
      };
      std::vector<NodePtr> as, bs, out;
      std::vector<bool> ad, bd, od;
      altsOf(a, as, ad);
      altsOf(b, bs, bd);
      // Unifies every pair and leaves the cleanup to disjunction. `(1 | 2 | 3) & (2 | 3 | 4)`
      // makes nine results, seven of them conflicts, and 2 and 3 remain.
      for (size_t i = 0; i < as.size(); ++i) {
        for (size_t j = 0; j < bs.size(); ++j) {
          charge(1);
          out.push_back(unify(as[i], bs[j]));
          od.push_back(ad[i] && bd[j]);
        }
      }
      return disjunction(std::move(out), std::move(od), a->type == Node::Disj ? a->pos : b->pos);
    }
    unsigned ka = kindOf(*a), kb = kindOf(*b);
    auto conflict = [&] {
      // Names the types when they explain the conflict, as for 5 and "a"; for 1 and 2 the types
      // agree and are left out.
      if (a->type == Node::Basic || b->type == Node::Basic || ka != kb)
        return bottom(b->pos, format("conflicting values %s and %s (mismatched types %s and %s)", describeNode(*a),
                                     describeNode(*b), kindName(ka), kindName(kb)));
      return bottom(b->pos, format("conflicting values %s and %s", describeNode(*a), describeNode(*b)));
    };
    if (a->type == Node::Basic && b->type == Node::Basic) {
      unsigned k = a->kinds & b->kinds;
      if (k == 0) return conflict();
      // Reuses an operand when the intersection equals it, so `number & int` returns the `int`
      // node with its position. A new node is needed only when both sides narrow, as in
      // `(int|string) & (int|bool)` taken as kind sets.
      return k == a->kinds ? a : k == b->kinds ? b : basic(b->pos, k);
    }
    // A concrete value wins over a type that admits it: `number & 5` is 5, but `float & 5`
    // conflicts because the literal is an int.
    if (a->type == Node::Basic) return (a->kinds & kb) ? b : conflict();
    if (b->type == Node::Basic) return (b->kinds & ka) ? a : conflict();
    if (a->type != b->type) return conflict();
    switch (a->type) {
      case Node::Struct: return unifyStructs(a, b);
      case Node::List: {
        if (a->elems.size() != b->elems.size())
          return bottom(b->pos, format("incompatible list lengths (%d and %d)", a->elems.size(), b->elems.size()));
        auto n = std::make_shared<Node>(*a);
        // Lists unify position by position, so `[int, 2] & [1, int]` gives `[1, 2]`. A conflict in
        // one element stays inside the list and surfaces when that element is read.
        for (size_t k = 0; k < a->elems.size(); ++k) n->elems[k] = unify(a->elems[k], b->elems[k]);
        return n;
      }
      default: return equalNodes(*a, *b) ? a : conflict();
    }
  }

  // Merges two struct values: the left fields keep their order and new right fields follow. Inner
  // references are already resolved, so they do not see the merged fields. A conflict between two
  // field values stays in that field, but a forbidden field makes the whole result an error.
  NodePtr unifyStructs(const NodePtr& a, const NodePtr& b) {
    auto n = std::make_shared<Node>();
    n->type = Node::Struct;
    n->pos = a->pos;
    n->closed = a->closed || b->closed;
    std::map<std::string, size_t> index;
    for (const auto& f : a->fields) {
      index[f.label] = n->fields.size();
      n->fields.push_back(f);
    }
    for (const auto& f : b->fields) {
      auto it = index.find(f.label);
      if (it == index.end()) {
        // An optional field may join a closed struct, as it does not claim to exist; only regular
        // fields are refused.
        if (a->closed && !f.optional) return bottom(b->pos, format("field %s not allowed", pathLabel(f.label)));
        index[f.label] = n->fields.size();
        n->fields.push_back(f);
        continue;
      }
      NodeField& mine = n->fields[it->second];
      // The field stays optional only if both sides say so, the same rule as in arcFor.
      mine.optional = mine.optional && f.optional;
      mine.value = unify(mine.value, f.value);
    }
    // The mirror of the check above. The loop over the right fields cannot notice a left field
    // that a closed right side lacks.
    if (b->closed) {
      for (const auto& f : a->fields) {
        bool known = false;
        for (const auto& g : b->fields) known = known || g.label == f.label;
        if (!known && !f.optional) return bottom(a->pos, format("field %s not allowed", pathLabel(f.label)));
      }
    }
    return n;
  }

  std::string filename_;
  // Owns all vertices until the evaluator is destroyed; none is freed earlier, since arcs, frames
  // and lets point to them freely.
  std::vector<std::unique_ptr<Vertex>> vertices_;
  int recursion_ = 0;
  long steps_ = 0;
  long size_ = 0;
};

}  // namespace

// Picks the default only if exactly one alternative is marked: `*1 | 2` gives 1, while `1 | 2` and
// `*1 | *2 | 3` come back unchanged. Callers therefore still have to handle a Disj. One step is
// enough because alternatives are not nested.
NodePtr defaultOf(const NodePtr& n) {
  if (n->type != Node::Disj) return n;
  NodePtr found;
  for (size_t k = 0; k < n->elems.size(); ++k) {
    if (!n->defaults[k]) continue;
    if (found) return n;
    found = n->elems[k];
  }
  return found ? found : n;
}

// Lists and structs are not scalars, however complete they are, so callers that accept them test
// for them separately.
bool isConcreteScalar(const Node& n) {
  switch (n.type) {
    case Node::Null:
    case Node::Bool:
    case Node::Int:
    case Node::Float:
    case Node::String: return true;
    default: return false;
  }
}

// Parses, evaluates the file as one root struct, and wraps the outcome. Only syntax errors and
// exhausted limits become the Instance's own error; CUE errors stay in the value tree as Bottom
// nodes and come to light in Decode.
Instance Compile(std::string_view src, const std::string& filename, const Value& scope) {
  auto file = Parse(src, filename);
  if (!file) return Instance(file.error(), nullptr, filename);
  Evaluator ev(filename);
  try {
    Vertex* root = ev.newVertex(nullptr, "");
    root->structPos = (*file)->body.pos;
    // The scope forms the outermost frame, so the file's own fields and lets hide scope entries of
    // the same name.
    auto outer = std::make_shared<Frame>();
    outer->kind = Frame::Bindings;
    if (scope.is_object()) {
      for (const auto& [label, value] : scope.items()) {
        NodePtr n = ev.fromJson(value, Pos{1, 1});
        // Has to happen before the node is bound, while nothing else holds it. Given a scope entry
        // `#A` with field `x`, a file that unifies `#A` with a field `y` then gets a "not allowed"
        // error.
        if (label.starts_with("#") && n->type == Node::Struct) std::const_pointer_cast<Node>(n)->closed = true;
        outer->bindings[label] = ev.valueVertex(nullptr, label, n);
      }
    }
    Conjunct c;
    c.lit = &(*file)->body;
    c.env = outer;
    root->conjuncts.push_back(std::move(c));
    NodePtr value = ev.evaluate(root);
    return Instance(Error(), value, filename);
  } catch (const LimitError& e) {
    // The partial result is dropped. Vertices may have stopped half way through expansion, so
    // nothing in them can be used.
    return Instance(Error(positioned(filename, e.pos, e.what)), nullptr, filename);
  }
}

// Converts the tree to JSON depth first, taking the default at each level, and stops at the first
// error or value that is not concrete.
Result<Value> Instance::Decode() const {
  if (!err_.empty()) return fail(err_);
  std::string problem;
  auto where = [&](const Node& n, const std::string& path, const std::string& what) {
    // At the root there is no path to name, and an unsupported construct is a matter of the source
    // position rather than of the field that reached it.
    if (n.unsupported || path.empty()) return positioned(filename_, n.pos, what);
    return positioned(filename_, n.pos, path + ": " + what);
  };
  // A std::function, because the lambda has to call itself by name.
  std::function<Result<Value>(const NodePtr&, const std::string&)> walk =
      [&](const NodePtr& node, const std::string& path) -> Result<Value> {
    NodePtr n = defaultOf(node);
    switch (n->type) {
      case Node::Bottom: return fail(where(*n, path, n->s));
      case Node::Basic:
      case Node::Disj: return fail(where(*n, path, "incomplete value " + describeNode(*n)));
      case Node::Null: return Value(nullptr);
      case Node::Bool: return Value(n->b);
      case Node::Int: return Value(n->i);
      case Node::Float: return Value(n->f);
      case Node::String: return Value(n->s);
      case Node::List: {
        Value out = Value::array();
        for (size_t k = 0; k < n->elems.size(); ++k) {
          // Extends the path with the index, so an error in the second element of `ports` is
          // reported under `ports.1`.
          auto item = walk(n->elems[k], path.empty() ? std::to_string(k) : path + "." + std::to_string(k));
          if (!item) return item;
          out.push_back(std::move(*item));
        }
        return out;
      }
      case Node::Struct: {
        Value out = Value::object();
        for (const auto& f : n->fields) {
          // Skipped before its value is visited, so an optional field that holds a type or an
          // error does not make decoding fail.
          if (f.optional) continue;
          auto item = walk(f.value, path.empty() ? pathLabel(f.label) : path + "." + pathLabel(f.label));
          if (!item) return item;
          out[f.label] = std::move(*item);
        }
        return out;
      }
    }
    return fail(where(*n, path, "invalid value"));
  };
  if (!root_) return fail("no value");
  return walk(root_, "");
}

}  // namespace korvatine::cue
