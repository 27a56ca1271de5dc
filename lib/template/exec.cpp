// Execution of parse trees, following Go's text/template/exec.go.

#include <optional>

#include "lib/format/format.hpp"
#include "lib/template/internal.hpp"

namespace korvatine::tmpl {

namespace {

using namespace parse;

// Template invocations nest at most this deep, so that recursion cannot exhaust the stack.
constexpr int kMaxExecDepth = 1000;

// Thrown by errorf to leave the recursive walk in one step, and caught in executeEntry. It carries
// a finished error, so the frames it passes through add nothing to the text.
struct ExecAbort {
  Error err;
};

// What walk reports to its caller. A value other than Normal makes walkList stop and hand it
// upwards through nested lists and if/with blocks until walkRange consumes it: Break ends the
// loop, Continue ends just the current iteration.
enum class Flow { Normal, Break, Continue };

using Args = std::vector<const Node*>;

// One slot of the variable stack. The same name may occur several times; lookups run from the
// back, so the innermost declaration hides the outer ones.
struct Variable {
  std::string name;
  Val value;
};

// The pointers are borrowed from the parse tree, which must outlive the result. Element 0 is the
// command word itself, so a command without arguments still gives a list of size 1; this is why
// callers test for size() > 1.
Args argsOf(const CommandNode& cmd) {
  Args a;
  a.reserve(cmd.args.size());
  for (const auto& n : cmd.args) a.push_back(n.get());
  return a;
}

// reflect's indirectInterface: a boxed nil is no value; a boxed value its content.
Val indirectInterface(const Val& v) {
  if (v.kind() == Val::Kind::Nil) return Val();
  return v.unboxed();
}
Val indirectInterface(Val&& v) {
  if (v.kind() == Val::Kind::Nil) return Val();
  return std::move(v).unboxed();
}

// Drops isTrue's second result, so a value without a truth value raises no error here, unlike in
// walkIfOrWith.
bool truth(const Val& v) { return isTrue(indirectInterface(v)); }

// Stands in for a missing value where type t is wanted: a literal or absent nil argument, or a
// missing map key under MissingKey::Zero. Any gives a nil that is still a value, whereas Reflect
// gives the invalid Val, so a function taking the raw value can tell that nothing was there.
Val zeroOf(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::Any: return Val::nil();
    case Type::Kind::Reflect: return Val();
    case Type::Kind::Bool: return Val(false);
    case Type::Kind::String: return Val(std::string());
    case Type::Kind::List: return Val::list({}, t.elem());
    case Type::Kind::Map: return Val::nilMap(t.elem());
    case Type::Kind::Func:
    case Type::Kind::Object: return Val::nil();
    default:
      if (t.isInt()) return Val::integer(0, t.kind());
      if (t.isUint()) return Val::uinteger(0, t.kind());
      if (t.isFloat()) return Val::floating(0, t.kind());
      return Val::complex(0, 0, t.kind());
  }
}

// Any and Reflect accept whatever comes. For the other types Invalid and Nil are refused before
// the types are compared, so a nil does not slip through as a typed value.
bool sameType(const Val& v, const Type& t) {
  if (t.kind() == Type::Kind::Any || t.kind() == Type::Kind::Reflect) return true;
  if (v.kind() == Val::Kind::Invalid || v.kind() == Val::Kind::Nil) return false;
  return v.type() == t;
}

// Holds the state of one execution: the walk methods drive control flow and output, the eval
// methods compute values. Dot is passed down as a parameter instead of being stored, so a nested
// block can change it without having to restore it. The references to the common data and the
// writer are borrowed and must outlive the object.
class State {
 public:
  State(const Template::Common& common, const Template::Entry& tmpl, io::Writer& wr)
      : common_(common), tmpl_(&tmpl), wr_(wr) {}

  // Pushes $ first so that it sits at the bottom of the variable stack, where the mark and pop
  // pairs of inner blocks do not reach it. The check for an empty tree runs before a node is
  // current, so its error takes the short form without a location.
  void run(const Val& data) {
    vars_.push_back({"$", data});
    if (!tmpl_->tree || !tmpl_->tree->root) errorf(quote(tmpl_->name) + " is an incomplete or empty template");
    walk(data, tmpl_->tree->root.get());
  }

  // Builds the message from node_ and tmpl_ as they are at the moment of the throw, so at() has to
  // be called before the step that may fail. The location is resolved while tmpl_ still names the
  // running template, before walkTemplate's handler puts the caller back. A cause is wrapped, so
  // that callers can still reach the original error.
  [[noreturn]] void errorf(const std::string& msg, std::optional<Error> cause = std::nullopt) {
    std::string text;
    if (!node_) {
      text = "template: " + tmpl_->name + ": " + msg;
    } else {
      const Tree* tree = node_->tree() ? node_->tree() : tmpl_->tree.get();
      auto [location, context] = tree->errorContext(*node_);
      text = "template: " + location + ": executing " + quote(tmpl_->name) + " at <" + context + ">: " + msg;
    }
    if (cause) throw ExecAbort{Error::wrapping(text, {*cause})};
    throw ExecAbort{Error(text)};
  }

 private:
  // Records the node that errorf will blame. Evaluating a sub-expression moves it, so code that
  // reports an error afterwards has to set it again.
  void at(const Node* n) { node_ = n; }

  // The stack height to give to pop later. Blocks nest, so marks must be released in reverse
  // order; pop cuts off whatever was declared since.
  size_t mark() const { return vars_.size(); }
  void pop(size_t m) { vars_.resize(m); }
  void push(const std::string& name, Val v) { vars_.push_back({name, std::move(v)}); }
  // Assigns to the innermost variable of that name and never creates one. An assignment inside a
  // block therefore outlives the block if the variable was declared outside it.
  void setVar(const std::string& name, Val v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = std::move(v);
        return;
      }
    }
    errorf("undefined variable: " + name);
  }
  // Counts from the top of the stack, with 1 as the last variable pushed. The caller must make
  // sure that n lies between 1 and the stack size, as nothing is checked here.
  void setTopVar(size_t n, Val v) { vars_[vars_.size() - n].value = std::move(v); }
  Val varValue(const std::string& name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    errorf("undefined variable: " + name);
  }

  Flow walk(const Val& dot, const Node* node);
  // Opens no scope of its own: declarations made by the nodes stay on the stack until the
  // enclosing block pops them.
  Flow walkList(const Val& dot, const ListNode* list) {
    for (const auto& n : list->nodes) {
      Flow f = walk(dot, n.get());
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }
  Flow walkIfOrWith(NodeType typ, const Val& dot, const BranchNode* n);
  Flow walkRange(const Val& dot, const BranchNode* r);
  void walkTemplate(const Val& dot, const TemplateNode* t);

  Val evalPipeline(const Val& dot, const PipeNode* pipe);
  Val evalCommand(const Val& dot, const CommandNode* cmd, const std::optional<Val>& final);
  void notAFunction(const Args& args, const std::optional<Val>& final);
  Val idealConstant(const NumberNode* c);
  Val evalFieldNode(const Val& dot, const FieldNode* field, const Args& args, const std::optional<Val>& final);
  Val evalChainNode(const Val& dot, const ChainNode* chain, const Args& args, const std::optional<Val>& final);
  Val evalVariableNode(const Val& dot, const VariableNode* v, const Args& args, const std::optional<Val>& final);
  Val evalFieldChain(const Val& dot, Val receiver, const Node* node, const std::vector<std::string>& ident,
                     size_t from, const Args& args, const std::optional<Val>& final);
  Val evalField(const Val& dot, const std::string& fieldName, const Node* node, const Args& args,
                const std::optional<Val>& final, const Val& receiver);
  Val evalFunction(const Val& dot, const IdentifierNode* node, const Node* cmd, const Args& args,
                   const std::optional<Val>& final);
  Val evalCall(const Val& dot, const Function& fun, bool isBuiltin, const Node* node, const std::string& name,
               const Args& args, const std::optional<Val>& final);
  Val validateType(const Val& value, const Type& typ);
  Val evalArg(const Val& dot, const Type& typ, const Node* n);
  Val evalEmptyInterface(const Val& dot, const Node* n);
  void printValue(const Node* n, const Val& v);

  const Template::Common& common_;
  // The template being executed. walkTemplate switches it for the length of an invocation, and
  // errorf takes the template name from it.
  const Template::Entry* tmpl_;
  io::Writer& wr_;
  // Null until the first at(), which errorf checks for.
  const Node* node_ = nullptr;
  std::vector<Variable> vars_;
  // Counts the {{template}} invocations now open, not the nesting of blocks or pipelines.
  int depth_ = 0;
};

Flow State::walk(const Val& dot, const Node* node) {
  at(node);
  switch (node->type()) {
    case NodeType::Action: {
      auto a = static_cast<const ActionNode*>(node);
      // Variables persist until the next end; a declaration prints nothing.
      Val val = evalPipeline(dot, a->pipe.get());
      // With declarations the value has already gone into the variables, and printing it as well
      // would put it in the output.
      if (a->pipe->decl.empty()) printValue(node, val);
      return Flow::Normal;
    }
    case NodeType::Break: return Flow::Break;
    case NodeType::Continue: return Flow::Continue;
    case NodeType::Comment: return Flow::Normal;
    case NodeType::If:
    case NodeType::With:
      return walkIfOrWith(node->type(), dot, static_cast<const BranchNode*>(node));
    case NodeType::List: return walkList(dot, static_cast<const ListNode*>(node));
    case NodeType::Range: return walkRange(dot, static_cast<const BranchNode*>(node));
    case NodeType::Template: walkTemplate(dot, static_cast<const TemplateNode*>(node)); return Flow::Normal;
    case NodeType::Text: wr_.Write(static_cast<const TextNode*>(node)->text); return Flow::Normal;
    default: errorf("unknown node: " + node->string());
  }
}

Flow State::walkIfOrWith(NodeType typ, const Val& dot, const BranchNode* n) {
  // Marked before the pipeline runs, so that a variable declared in the condition is visible in
  // both branches and gone after the end.
  size_t m = mark();
  Val val = evalPipeline(dot, n->pipe.get());
  bool ok = true;
  bool t = isTrue(indirectInterface(val), &ok);
  if (!ok) errorf("if/with can't use " + sprintVal(val));
  Flow f = Flow::Normal;
  if (t) {
    // Only a with block moves dot to the tested value; if keeps it, and so does the else branch of
    // either.
    f = walkList(typ == NodeType::With ? val : dot, n->list.get());
  } else if (n->elseList) {
    f = walkList(dot, n->elseList.get());
  }
  pop(m);
  return f;
}

Flow State::walkRange(const Val& dot, const BranchNode* r) {
  at(r);
  // Two marks are needed. This one lies below the loop variables and removes them after the loop;
  // the later one lies above them, so that popping after an iteration drops what the body declared
  // but keeps the loop variables themselves.
  size_t outer = mark();
  Val val = indirectInterface(evalPipeline(dot, r->pipe.get()));
  size_t m = mark();
  const auto& decl = r->pipe->decl;
  // Runs one iteration; false when the body broke out of the loop.
  auto oneIteration = [&](const Val& index, const Val& elem) -> bool {
    // For a declaration, evalPipeline has already pushed the loop variables, holding the whole
    // collection, and they are overwritten here for this iteration. With "$i, $e := ..." the stack
    // ends in $i, $e, so setTopVar(1) reaches $e and setTopVar(2) reaches $i. With one variable
    // the top slot takes the element. Assignments go by name instead, since those variables may
    // lie anywhere on the stack.
    if (!decl.empty()) {
      if (r->pipe->isAssign) {
        if (decl.size() > 1) setVar(decl[0]->ident[0], index);
        else setVar(decl[0]->ident[0], elem);
      } else {
        setTopVar(1, elem);
      }
    }
    if (decl.size() > 1) {
      if (r->pipe->isAssign) setVar(decl[1]->ident[0], elem);
      else setTopVar(2, index);
    }
    Flow f = walkList(elem, r->list.get());
    // Runs for Break and Continue too, because they arrive as return values. Without it, the
    // body's declarations would pile up and setTopVar would hit the wrong slots in the next
    // iteration.
    pop(m);
    return f != Flow::Break;
  };
  bool ran = false;
  switch (val.kind()) {
    case Val::Kind::List: {
      const auto items = val.items();  // a copy: the body may not disturb the loop
      for (size_t i = 0; i < items.size(); ++i) {
        ran = true;
        if (!oneIteration(Val::integer(static_cast<std::int64_t>(i)), items[i])) break;
      }
      break;
    }
    case Val::Kind::Map: {
      // A nil map has no data; leaving the switch here keeps ran false, so the else branch is
      // taken as for an empty map.
      if (!val.mapData()) break;
      const auto entries = val.mapData()->entries;
      for (const auto& [k, v] : entries) {
        ran = true;
        if (!oneIteration(Val(k), v)) break;
      }
      break;
    }
    case Val::Kind::Invalid: break;  // a nil map or the like: not an error
    case Val::Kind::Int:
    case Val::Kind::Uint: {
      // Ranging over a number yields elements without an index, so the iterations below can pass
      // an empty Val as the index.
      if (decl.size() > 1) errorf("can't use " + sprintVal(val) + " to iterate over more than one variable");
      if (val.kind() == Val::Kind::Int) {
        // Counts from 0 up to but not including the value: 3 gives 0, 1, 2. Zero or a negative
        // number runs no iteration and leads to the else branch. The elements keep the numeric
        // type of the value.
        for (std::int64_t i = 0; i < val.intValue(); ++i) {
          ran = true;
          if (!oneIteration(Val(), Val::integer(i, val.numType()))) break;
        }
      } else {
        for (std::uint64_t i = 0; i < val.uintValue(); ++i) {
          ran = true;
          if (!oneIteration(Val(), Val::uinteger(i, val.numType()))) break;
        }
      }
      break;
    }
    default: errorf("range can't iterate over " + sprintVal(val));
  }
  if (!ran && r->elseList) walkList(dot, r->elseList.get());
  pop(outer);
  return Flow::Normal;
}

void State::walkTemplate(const Val& dot, const TemplateNode* t) {
  at(t);
  auto it = common_.tmpl.find(t->name);
  if (it == common_.tmpl.end() || !it->second) errorf("template " + quote(t->name) + " not defined");
  if (depth_ >= kMaxExecDepth) errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
  // Must come before the variables are swapped out, as the argument is evaluated in the caller's
  // scope and may use its variables.
  Val newDot = evalPipeline(dot, t->pipe.get());
  const Template::Entry* saved = it->second.get();
  if (!saved->tree || !saved->tree->root) {
    errorf("template " + quote(t->name) + " not defined");
  }
  // No dynamic scoping: the invoked template sees only $.
  std::vector<Variable> savedVars;
  // Swapping leaves vars_ empty and parks the caller's variables without copying them. The same
  // swap puts them back afterwards and discards those of the invoked template.
  savedVars.swap(vars_);
  vars_.push_back({"$", newDot});
  const Template::Entry* caller = tmpl_;
  tmpl_ = saved;
  ++depth_;
  try {
    walkList(newDot, saved->tree->root.get());
  } catch (...) {
    --depth_;
    tmpl_ = caller;
    vars_.swap(savedVars);
    throw;
  }
  --depth_;
  tmpl_ = caller;
  vars_.swap(savedVars);
}

Val State::evalPipeline(const Val& dot, const PipeNode* pipe) {
  // A missing pipeline is allowed, as in a template invocation without an argument; the invoked
  // template then gets the invalid Val as dot.
  if (!pipe) return Val();
  at(pipe);
  // Empty for the first command, which tells evalCommand that nothing is piped in. An engaged
  // optional holding an invalid Val is different: it still counts as an argument.
  std::optional<Val> value;
  for (const auto& cmd : pipe->cmds) {
    Val v = evalCommand(dot, cmd.get(), value);
    // A value of type interface {} passes on the thing inside.
    value = indirectInterface(std::move(v));
  }
  Val result = value ? std::move(*value) : Val();
  for (const auto& variable : pipe->decl) {
    if (pipe->isAssign) setVar(variable->ident[0], result);
    else push(variable->ident[0], result);
  }
  return result;
}

// Nodes that may accept arguments are dispatched first, with the piped value in final. What is
// left are plain values, which notAFunction guards in one place. A parenthesized pipeline is
// guarded in its own case, and a bare variable in evalVariableNode.
Val State::evalCommand(const Val& dot, const CommandNode* cmd, const std::optional<Val>& final) {
  const Node* first = cmd->args[0].get();
  Args args = argsOf(*cmd);
  switch (first->type()) {
    case NodeType::Field: return evalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
    case NodeType::Chain: return evalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
    case NodeType::Identifier:
      return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
    case NodeType::Pipe:
      notAFunction(args, final);
      return evalPipeline(dot, static_cast<const PipeNode*>(first));
    case NodeType::Variable: return evalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
    default: break;
  }
  at(first);
  notAFunction(args, final);
  switch (first->type()) {
    case NodeType::Bool: return Val(static_cast<const BoolNode*>(first)->value);
    case NodeType::Dot: return dot;
    case NodeType::Nil: errorf("nil is not a command");
    case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(first));
    case NodeType::String: return Val(static_cast<const StringNode*>(first)->text);
    default: break;
  }
  errorf("can't evaluate command " + quote(first->string()));
}

void State::notAFunction(const Args& args, const std::optional<Val>& final) {
  if (args.size() > 1 || final) errorf("can't give argument to non-function " + args[0]->string());
}

// Picks a type for a literal when the parameter does not dictate one. A literal becomes a float
// only if it is written like one: 1e3 is a float, while 1000 is an integer. Hex integers and
// character constants are exempt, since the e in 0x1e3 is a digit and '.' is a character, not a
// decimal point. A hex number with a p exponent, such as 0x1p4, still counts as a float.
Val State::idealConstant(const NumberNode* c) {
  at(c);
  const std::string& text = c->text;
  bool isHexInt = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                  text.find_first_of("pP") == std::string::npos;
  bool isRuneInt = !text.empty() && text[0] == '\'';
  if (c->isComplex) return Val::complex(c->real, c->imag);
  if (c->isFloat && !isHexInt && !isRuneInt && text.find_first_of(".eEpP") != std::string::npos) {
    return Val::floating(c->float64);
  }
  if (c->isInt) return Val::integer(c->int64);
  // Reached when the literal fits an unsigned but not a signed 64-bit integer, for example
  // 18446744073709551615.
  if (c->isUint) errorf(text + " overflows int");
  return Val();
}

Val State::evalFieldNode(const Val& dot, const FieldNode* field, const Args& args, const std::optional<Val>& final) {
  at(field);
  return evalFieldChain(dot, dot, field, field->ident, 0, args, final);
}

Val State::evalChainNode(const Val& dot, const ChainNode* chain, const Args& args, const std::optional<Val>& final) {
  at(chain);
  if (chain->field.empty()) errorf("internal error: no fields in evalChainNode");
  if (chain->node->type() == NodeType::Nil) errorf("indirection through explicit nil in " + chain->string());
  // Asking for Reflect makes validateType pass the value through untouched, including an invalid
  // one, so evalField decides how a missing receiver is handled.
  Val pipe = evalArg(dot, Type::Kind::Reflect, chain->node.get());
  return evalFieldChain(dot, pipe, chain, chain->field, 0, args, final);
}

Val State::evalVariableNode(const Val& dot, const VariableNode* v, const Args& args,
                            const std::optional<Val>& final) {
  at(v);
  Val value = varValue(v->ident[0]);
  if (v->ident.size() == 1) {
    notAFunction(args, final);
    return value;
  }
  // Starts at 1 because ident[0] is the variable's own name; the rest are fields.
  return evalFieldChain(dot, value, v, v->ident, 1, args, final);
}

Val State::evalFieldChain(const Val& dot, Val receiver, const Node* node, const std::vector<std::string>& ident,
                          size_t from, const Args& args, const std::optional<Val>& final) {
  size_t n = ident.size();
  // In .A.B.C with arguments, A and B are evaluated without them and become the next receiver; the
  // arguments and the piped value go to C alone. The list of names must not be empty, as its last
  // entry is read unconditionally.
  for (size_t i = from; i + 1 < n; ++i) receiver = evalField(dot, ident[i], node, {}, std::nullopt, receiver);
  return evalField(dot, ident[n - 1], node, args, final, receiver);
}

// Looks a name up in the order method, field, map key, so a method hides a field of the same name.
// An invalid receiver gives no value unless missing keys are errors, which lets a chain run on
// past an absent map entry; a nil receiver is an error in every mode. Only methods accept
// arguments.
Val State::evalField(const Val& dot, const std::string& fieldName, const Node* node, const Args& args,
                     const std::optional<Val>& final, const Val& receiver) {
  if (!receiver.valid()) {
    if (common_.missingKey == MissingKey::Error) errorf("nil data; no entry for key " + quote(fieldName));
    return Val();
  }
  if (receiver.kind() == Val::Kind::Nil)
    errorf("nil pointer evaluating " + receiver.staticTypeName() + "." + fieldName);
  // What is inside the interface: boxing changes only the static type.
  const Val& r = receiver;
  bool hasArgs = args.size() > 1 || final.has_value();
  if (r.kind() == Val::Kind::Object) {
    if (auto m = r.object()->method(fieldName)) return evalCall(dot, *m, false, node, fieldName, args, final);
    if (auto f = r.object()->field(fieldName)) {
      if (hasArgs) errorf(fieldName + " has arguments but cannot be invoked as function");
      return *f;
    }
  }
  if (r.kind() == Val::Kind::Map) {
    if (hasArgs) errorf(fieldName + " is not a method but has arguments");
    // A nil map has no data and falls through to the missing-key handling, just like a map without
    // the entry.
    if (const MapData* d = r.mapData()) {
      auto it = d->entries.find(fieldName);
      if (it != d->entries.end()) return it->second;
    }
    switch (common_.missingKey) {
      case MissingKey::Invalid: return Val();
      case MissingKey::Zero: return zeroOf(r.type().elem());
      case MissingKey::Error: errorf("map has no entry for key " + quote(fieldName));
    }
  }
  errorf("can't evaluate field " + fieldName + " in type " + receiver.staticTypeName());
}

Val State::evalFunction(const Val& dot, const IdentifierNode* node, const Node* cmd, const Args& args,
                        const std::optional<Val>& final) {
  at(node);
  const std::string& name = node->ident;
  // Registered functions come before the builtins and replace those of the same name. A registered
  // "and" is passed on as not builtin, so it gets all its arguments evaluated like an ordinary
  // function.
  if (const Function* f = common_.findFunction(name)) return evalCall(dot, *f, false, cmd, name, args, final);
  auto bt = builtins().find(name);
  if (bt != builtins().end()) return evalCall(dot, bt->second, true, cmd, name, args, final);
  errorf(quote(name) + " is not a defined function");
}

// Checks the argument count, converts the arguments to the parameter types from left to right,
// adds the piped value as the last one and makes the call. allArgs, unless empty, starts with the
// function's own word, which is dropped. A failed call is reported at node, with the function's
// error as the cause.
Val State::evalCall(const Val& dot, const Function& fun, bool isBuiltin, const Node* node, const std::string& name,
                    const Args& allArgs, const std::optional<Val>& final) {
  Args args;
  if (!allArgs.empty()) args.assign(allArgs.begin() + 1, allArgs.end());
  const auto& params = fun.params();
  size_t numIn = args.size() + (final ? 1 : 0);
  size_t numFixed = args.size();
  if (fun.variadic()) {
    numFixed = params.size() - 1;
    if (numIn < numFixed) {
      errorf(format("wrong number of args for %s: want at least %d got %d", name, params.size() - 1, args.size()));
    }
  } else if (numIn != params.size()) {
    errorf(format("wrong number of args for %s: want %d got %d", name, params.size(), numIn));
  }

  // and/or evaluate their arguments one at a time and stop early.
  if (isBuiltin && (name == "and" || name == "or")) {
    // Each returns the argument that decided, not a bool. Counting 0 as false, "and 1 0 2" returns
    // 0 without evaluating 2, and "or 0 3 4" returns 3. If no argument decides, the result is the
    // piped value if there is one, otherwise the last argument.
    Val v;
    for (const Node* a : args) {
      v = evalArg(dot, Type::Kind::Reflect, a);
      if (truth(v) == (name == "or")) return v;
    }
    if (final) v = validateType(*final, Type::Kind::Reflect);
    return v;
  }

  std::vector<Val> argv(numIn);
  size_t i = 0;
  // The second bound matters when a piped value fills the last fixed parameter: then there is one
  // written argument fewer than numFixed.
  for (; i < numFixed && i < args.size(); ++i) argv[i] = evalArg(dot, params[i], args[i]);
  if (fun.variadic()) {
    const Type& t = params.back();
    for (; i < args.size(); ++i) argv[i] = evalArg(dot, t, args[i]);
  }
  if (final) {
    Type t = params.empty() ? Type() : params.back();
    // For a variadic function, params.back() is the element type of the tail, but the piped value
    // may still land on a fixed parameter. With parameters (string, ...any) and a lone piped
    // value, numIn is 1 and numFixed is 1, so 0 < 1 selects params[0], the string.
    if (fun.variadic() && numIn - 1 < numFixed) t = params[numIn - 1];
    argv[i] = validateType(*final, t);
  }
  if (isBuiltin && name == "call") {
    std::string calleeName;
    if (args.empty()) calleeName = "<" + final->typeName() + " Value>";
    else calleeName = args[0]->string();
    // Put in front after conversion, so the callable behind "call" receives one value more than
    // the count checked above.
    argv.insert(argv.begin(), Val(calleeName));
  }
  auto r = fun.call(argv);
  if (!r) {
    // Evaluating the arguments has moved the current node; this points the error back at the call.
    at(node);
    errorf("error calling " + name + ": " + r.error().message(), r.error());
  }
  return *r;
}

// Returns the value in a form that fits typ, or aborts. An invalid value becomes the type's zero
// value if the type can be nil, and stays invalid for Reflect. A boxed value is opened and
// compared again, so a string held in an interface fits a string parameter. There is no conversion
// between concrete types: an int does not fit an int64 parameter.
Val State::validateType(const Val& value, const Type& typ) {
  if (!value.valid()) {
    if (typ.kind() == Type::Kind::Reflect) return Val();
    if (typ.canBeNil()) return zeroOf(typ);
    errorf("invalid value; expected " + typ.name());
  }
  if (typ.kind() == Type::Kind::Reflect || typ.kind() == Type::Kind::Any) return value;
  if (!value.isBoxed() && sameType(value, typ)) return value;
  Val v = value;
  if (v.isBoxed() && v.kind() != Val::Kind::Nil) {
    v = v.unboxed();
    if (sameType(v, typ)) return v;
  }
  errorf("wrong type for value; expected " + typ.name() + "; got " + v.staticTypeName());
}

// The first switch covers nodes whose value is known only after evaluation, which validateType
// then checks. Literals come after it, because the parameter type decides how they are read: the
// same number may become an int8, a float or a complex.
Val State::evalArg(const Val& dot, const Type& typ, const Node* n) {
  at(n);
  switch (n->type()) {
    case NodeType::Dot: return validateType(dot, typ);
    case NodeType::Nil:
      if (typ.canBeNil()) return zeroOf(typ);
      errorf("cannot assign nil to " + typ.name());
    case NodeType::Field:
      return validateType(evalFieldNode(dot, static_cast<const FieldNode*>(n), {n}, std::nullopt), typ);
    case NodeType::Variable:
      return validateType(evalVariableNode(dot, static_cast<const VariableNode*>(n), {}, std::nullopt), typ);
    case NodeType::Pipe: return validateType(evalPipeline(dot, static_cast<const PipeNode*>(n)), typ);
    case NodeType::Identifier:
      return validateType(evalFunction(dot, static_cast<const IdentifierNode*>(n), n, {}, std::nullopt), typ);
    case NodeType::Chain:
      return validateType(evalChainNode(dot, static_cast<const ChainNode*>(n), {}, std::nullopt), typ);
    default: break;
  }
  auto num = n->type() == NodeType::Number ? static_cast<const NumberNode*>(n) : nullptr;
  switch (typ.kind()) {
    case Type::Kind::Bool:
      if (n->type() == NodeType::Bool) return Val(static_cast<const BoolNode*>(n)->value);
      errorf("expected bool; found " + n->string());
    case Type::Kind::Complex64:
    case Type::Kind::Complex128:
      if (num && num->isComplex) return Val::complex(num->real, num->imag, typ.kind());
      errorf("expected complex; found " + n->string());
    case Type::Kind::Float32:
    case Type::Kind::Float64:
      if (num && num->isFloat) {
        double f = num->float64;
        // Rounded to single precision here, so that the stored double is a value a float32 can
        // hold.
        if (typ.kind() == Type::Kind::Float32) f = toFloat32(f);
        return Val::floating(f, typ.kind());
      }
      errorf("expected float; found " + n->string());
    case Type::Kind::Any:
    case Type::Kind::Reflect: return evalEmptyInterface(dot, n);
    case Type::Kind::String:
      if (n->type() == NodeType::String) return Val(static_cast<const StringNode*>(n)->text);
      errorf("expected string; found " + n->string());
    default: break;
  }
  if (typ.isInt()) {
    if (num && num->isInt) {
      std::int64_t v = num->int64;
      // Narrowing keeps the low bits and raises no error: 300 for an int8 parameter becomes 44.
      // The 64-bit case and plain int keep the value as parsed.
      switch (typ.kind()) {
        case Type::Kind::Int8: v = static_cast<std::int8_t>(v); break;
        case Type::Kind::Int16: v = static_cast<std::int16_t>(v); break;
        case Type::Kind::Int32: v = static_cast<std::int32_t>(v); break;
        default: break;
      }
      return Val::integer(v, typ.kind());
    }
    errorf("expected integer; found " + n->string());
  }
  if (typ.isUint()) {
    if (num && num->isUint) {
      std::uint64_t v = num->uint64;
      // The same narrowing without a sign: 256 for a uint8 parameter becomes 0.
      switch (typ.kind()) {
        case Type::Kind::Uint8: v = static_cast<std::uint8_t>(v); break;
        case Type::Kind::Uint16: v = static_cast<std::uint16_t>(v); break;
        case Type::Kind::Uint32: v = static_cast<std::uint32_t>(v); break;
        default: break;
      }
      return Val::uinteger(v, typ.kind());
    }
    errorf("expected unsigned integer; found " + n->string());
  }
  errorf("can't handle " + n->string() + " for arg of type " + typ.name());
}

Val State::evalEmptyInterface(const Val& dot, const Node* n) {
  at(n);
  switch (n->type()) {
    case NodeType::Bool: return Val(static_cast<const BoolNode*>(n)->value);
    case NodeType::Dot: return dot;
    case NodeType::Field: return evalFieldNode(dot, static_cast<const FieldNode*>(n), {}, std::nullopt);
    case NodeType::Identifier:
      return evalFunction(dot, static_cast<const IdentifierNode*>(n), n, {}, std::nullopt);
    // evalArg deals with nil before it comes here, either by returning a zero value or by raising
    // an error.
    case NodeType::Nil: errorf("evalEmptyInterface: nil (can't happen)");
    case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(n));
    case NodeType::String: return Val(static_cast<const StringNode*>(n)->text);
    case NodeType::Variable: return evalVariableNode(dot, static_cast<const VariableNode*>(n), {}, std::nullopt);
    case NodeType::Pipe: return evalPipeline(dot, static_cast<const PipeNode*>(n));
    default: break;
  }
  errorf("can't handle assignment of " + n->string() + " to empty interface argument");
}

void State::printValue(const Node* n, const Val& v) {
  at(n);
  if (v.kind() == Val::Kind::Func) errorf("can't print " + n->string() + " of type " + v.typeName());
  // In HTML mode a nil value prints nothing, so "<no value>" appears only in plain mode. Strings
  // are escaped as they are; other values are formatted first and then escaped, since their text
  // can contain markup too.
  if (common_.escapeHTML) {
    if (v.isNil()) return;
    wr_.Write(htmlModeEscape(v.kind() == Val::Kind::String ? v.str() : sprintVal(v)));
    return;
  }
  if (!v.valid()) {
    wr_.Write("<no value>");
    return;
  }
  if (v.kind() == Val::Kind::String) wr_.Write(v.str());
  else wr_.Write(sprintVal(v));
}

}  // namespace

// The boundary where exceptions turn into a Status. Output is written as the walk proceeds, so
// after a failure the writer has already been given everything produced before it; a caller that
// wants all or nothing has to buffer.
Status executeEntry(const Template::Common& common, const Template::Entry& entry, io::Writer& out, const Val& data) {
  State s(common, entry, out);
  try {
    s.run(data);
  } catch (const ExecAbort& e) {
    // The error already carries the template name and location, so it is returned unchanged,
    // unlike a foreign exception, which gets the entry's name put in front.
    return fail(e.err);
  } catch (const std::exception& e) {
    // A function that throws stops the template like one that fails.
    return fail("template: " + entry.name + ": " + e.what());
  }
  return {};
}

}  // namespace korvatine::tmpl
