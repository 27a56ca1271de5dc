// The HCL parser: bodies (attributes and blocks) and the whole expression
// grammar, checked and, for evaluation, built into trees. Recursion is
// bounded by kMaxDepth; chains of one operator level and of traversal steps
// are kept flat, so a tree is never deeper than the nesting of the text.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "lib/format/format.hpp"
#include "lib/hcl/eval.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::hcl {

// Turns the tokens of Lex into a body of attributes and blocks, or into one expression, by
// recursive descent with a single cursor over the token list. parseBody and block call each other
// for nested blocks, and attributeValue enters expr, which goes down through binary, unary and
// postfix to primary; brackets, calls and templates lead back up to expr. With build on, nodes
// gather on the shared stack nodes_ and each construct folds its own children into one node; with
// build off the same checks run and no tree results. A failed Status is passed straight up, so the
// first error ends the parse.
Value numberValue(double d);

namespace {

using T = TokenType;

// Declared ahead because Parser's member functions call these three, while their definitions
// follow the class.
std::string unescapeLiteral(std::string_view s);
std::string heredocLiteral(std::string_view s);
void flushHeredoc(std::vector<ExprPtr>& parts);

// One instance serves one parse: the cursor, the depth and the node stack start fresh in the
// constructor and are not reset by the entry points. It keeps views and a reference, not copies,
// so source, tokens and file name must outlive it.
class Parser {
 public:
  Parser(std::string_view src, const std::vector<Token>& tokens, std::string_view filename, bool build = false)
      : s_(src), toks_(tokens), file_(filename), build_(build) {}

  // The tree of the expression that expressionOnly checked.
  ExprPtr root() const { return nodes_.empty() ? nullptr : nodes_.back(); }

  // Runs the top-level body with nested set to false, so a closing brace there is an error and the
  // end of the tokens is the normal way out.
  Result<Body> file() {
    Body body;
    if (auto st = parseBody(body, false); !st) return fail(st.error());
    return body;
  }

  // One expression filling the whole token list.
  Status expressionOnly() {
    skipNewlines();
    if (auto st = expr(); !st) return st;
    skipNewlines();
    // Line ends are not skipped by peekRaw at this level, which is why skipNewlines runs on both
    // sides of the expression; whatever is left before Eof is an error.
    if (peekRaw().type != T::Eof) return fail(error(peekRaw(), "Extra characters after expression", "An expression was successfully parsed, but extra characters were found after it."));
    return {};
  }

 private:
  // --------------------------------------------------------------- tokens

  const Token& tok(size_t i) const { return toks_[i < toks_.size() ? i : toks_.size() - 1]; }

  // The next significant token (comments always, line ends when inside
  // brackets), without consuming it.
  size_t peekIndex() const {
    size_t i = pos_;
    while (i + 1 < toks_.size()) {
      T t = toks_[i].type;
      if (t == T::Comment || (t == T::Newline && skipNl_)) {
        ++i;
        continue;
      }
      break;
    }
    return i;
  }
  const Token& peekRaw() const { return tok(peekIndex()); }
  T peek() const { return peekRaw().type; }
  // Consumes the token that peek() shows, together with the skipped ones before it, and returns
  // its index. On the last token the cursor stays put, so reading at the end repeats that token
  // instead of running off the list. The index is also left in last_, where callers of expect()
  // pick up the token just matched.
  size_t next() {
    size_t i = peekIndex();
    pos_ = i + 1 < toks_.size() ? i + 1 : i;
    last_ = i;
    return i;
  }
  std::string_view text(const Token& t) const { return s_.substr(t.begin, t.end - t.begin); }
  bool isKeyword(size_t i, std::string_view kw) const { return tok(i).type == T::Ident && text(tok(i)) == kw; }

  // Moves the cursor itself and ignores skipNl_, unlike peekIndex. last_ is left alone, because no
  // significant token has been consumed.
  void skipNewlines() {
    while (true) {
      T t = tok(pos_).type;
      if ((t == T::Newline || t == T::Comment) && pos_ + 1 < toks_.size()) {
        ++pos_;
        continue;
      }
      break;
    }
  }

  // The position goes in front, so for a file named main.hcl a message starts "main.hcl:3,5: ".
  // With an empty file name the prefix is dropped and it starts "3,5: ".
  Error error(const Token& t, std::string_view summary, std::string_view detail) const {
    std::string where = file_.empty() ? "" : std::string(file_) + ":";
    return Error(format("%s%d,%d: %s; %s", where, t.line, t.column, summary, detail));
  }

  Status expect(T type, std::string_view summary, std::string_view detail) {
    if (peek() != type) return fail(error(peekRaw(), summary, detail));
    next();
    return {};
  }

  // Scoped switch of line-end skipping.
  struct NlScope {
    NlScope(Parser& p, bool skip) : p_(p), saved_(p.skipNl_) { p.skipNl_ = skip; }
    ~NlScope() { p_.skipNl_ = saved_; }
    Parser& p_;
    bool saved_;
  };

  // Counts one level for as long as the enclosing function runs. parseBody, expr, unary and
  // primary open one, and each calls checkDepth right after, before it recurses further.
  struct DepthScope {
    explicit DepthScope(Parser& p) : p_(p) { ++p.depth_; }
    ~DepthScope() { --p_.depth_; }
    Parser& p_;
  };
  // The limit itself is still allowed; one more fails. Levels count function entries, so a pair of
  // parentheses takes two, one in expr and one in primary: a lone "1" reaches depth 2, "(1)" depth
  // 4 and "((1))" depth 6.
  Status checkDepth() const {
    if (depth_ > kMaxDepth)
      return fail(error(peekRaw(), "Nesting too deep", format("Blocks and expressions may be nested at most %d levels deep.", kMaxDepth)));
    return {};
  }

  // ----------------------------------------------------------------- bodies

  Status parseBody(Body& body, bool nested) {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    // A line end finishes an item here, so it must be visible even if the caller was skipping line
    // ends.
    NlScope nl(*this, false);
    // Local to one body, so a nested block may reuse an argument name of the block around it.
    // Blocks are not entered, so repeated block types are accepted.
    std::unordered_map<std::string, size_t> names;  // attribute name -> its index
    while (true) {
      skipNewlines();
      T t = peek();
      if (t == T::Eof) {
        if (nested) return fail(error(peekRaw(), "Unclosed configuration block", "There is no closing brace for this block before the end of the file."));
        return {};
      }
      if (t == T::CBrace && nested) return {};
      if (t != T::Ident)
        return fail(error(peekRaw(), "Argument or block definition required", "An argument or block definition is required here."));
      size_t nameTok = next();
      std::string name(text(tok(nameTok)));
      T after = peek();
      if (after == T::Equal) {
        next();
        Attribute a;
        a.line = tok(nameTok).line;
        a.column = tok(nameTok).column;
        const Token& nameToken = tok(nameTok);
        // HCL refuses a second definition: an edit would change only the first.
        if (auto [seen, added] = names.emplace(name, body.attributes.size()); !added) {
          const Attribute* earlier = &body.attributes[seen->second];
          std::string where = file_.empty() ? "" : std::string(file_) + ":";
          return fail(error(nameToken, "Attribute redefined",
                            format("The argument %q was already set at %s%d,%d-%d. Each argument may be set only once.",
                                   name, where, earlier->line, earlier->column,
                                   earlier->column + static_cast<int>(name.size()))));
        }
        if (auto st = attributeValue(a, name); !st) return st;
        if (auto st = endOfItem(); !st) return st;
        body.attributes.push_back(std::move(a));
        continue;
      }
      Block b;
      b.type = std::move(name);
      b.line = tok(nameTok).line;
      b.column = tok(nameTok).column;
      if (auto st = block(b); !st) return st;
      body.blocks.push_back(std::move(b));
    }
  }

  // Parses one value and records where it lies, as token indexes and as source offsets. lastToken
  // is inclusive, while exprEnd is the end offset of that last token.
  Status attributeValue(Attribute& a, std::string name) {
    a.name = std::move(name);
    // Taken before expr() moves the cursor; peekIndex rather than pos_ keeps a leading comment out
    // of the range.
    size_t first = peekIndex();
    if (auto st = expr(); !st) return st;
    a.firstToken = first;
    a.lastToken = last_;
    a.exprBegin = tok(first).begin;
    a.exprEnd = tok(last_).end;
    if (build_) {
      a.expr = nodes_.back();
      // Expressions do not contain bodies, so the stack holds just this value's node here.
      // Clearing it lets the next attribute start from an empty stack.
      nodes_.clear();
    }
    return {};
  }

  // Accepts a line end and consumes it, or accepts Eof and leaves it for parseBody to see. A
  // closing brace is not accepted, so in a block spanning several lines the brace cannot follow
  // the last argument on its line.
  Status endOfItem() {
    T t = peek();
    if (t == T::Newline || t == T::Eof) {
      if (t == T::Newline) next();
      return {};
    }
    return fail(error(peekRaw(), "Missing newline after argument", "An argument definition must end with a newline."));
  }

  // Called with the cursor behind the type name. Labels are gathered up to the opening brace, and
  // the token after that brace selects the form: "}" for an empty block, a line end for a full
  // body, anything else for the one-line form.
  Status block(Block& b) {
    while (true) {
      T t = peek();
      if (t == T::OBrace) break;
      if (t == T::Ident) {
        b.labels.emplace_back(text(tok(next())));
        continue;
      }
      if (t == T::OQuote) {
        next();
        std::string label;
        // The literal is optional, so an empty pair of quotes gives an empty label. Any other
        // token before the closing quote, such as the start of an interpolation, fails the check
        // below.
        if (peek() == T::QuotedLit) label = unescapeLiteral(text(tok(next())));
        if (peek() != T::CQuote)
          return fail(error(peekRaw(), "Invalid block label", "Block labels may not contain interpolations."));
        next();
        b.labels.push_back(std::move(label));
        continue;
      }
      return fail(error(peekRaw(), "Invalid block definition", "Either a quoted string block label or an opening brace (\"{\") is expected here."));
    }
    b.openBrace = next();  // "{"
    if (peek() == T::CBrace) {
      b.closeBrace = next();
    } else if (peek() == T::Newline) {
      if (auto st = parseBody(b.body, true); !st) return st;
      // parseBody succeeds for a nested body only when it stands on the closing brace, so this
      // next() needs no check.
      b.closeBrace = next();  // "}"
    } else {
      // A block on one line holds at most one attribute.
      if (peek() != T::Ident)
        return fail(error(peekRaw(), "Invalid single-argument block definition", "A single-line block definition must contain a single argument."));
      size_t nameTok = next();
      std::string name(text(tok(nameTok)));
      if (auto st = expect(T::Equal, "Invalid single-argument block definition", "A single-line block definition can contain only a single argument."); !st)
        return st;
      Attribute a;
      a.line = tok(nameTok).line;
      a.column = tok(nameTok).column;
      if (auto st = attributeValue(a, std::move(name)); !st) return st;
      b.body.attributes.push_back(std::move(a));
      if (auto st = expect(T::CBrace, "Invalid single-argument block definition", "A single-line block definition must end with a closing brace immediately after its single argument."); !st)
        return st;
      // expect() has already consumed the brace, and last_ still holds its index.
      b.closeBrace = last_;
    }
    return endOfItem();
  }

  // ------------------------------------------------------------ expressions

  // ------------------------------------------------------------ tree building
  // Every expression function leaves exactly one node on nodes_ when
  // building: reduce() folds the nodes pushed since `base` into a new one.

  Expr node(ExprKind kind, const Token& at) const {
    Expr e;
    e.kind = kind;
    e.line = at.line;
    e.column = at.column;
    return e;
  }
  // Nodes are shared and const once pushed. Code that has to alter one later, such as stripBefore
  // or object(), puts a changed copy in its place.
  void push(Expr e) {
    if (build_) nodes_.push_back(std::make_shared<const Expr>(std::move(e)));
  }
  // base is the stack height the caller noted before parsing its children. The nodes above it
  // become items in source order, and the stack is cut back before the new node goes on, so the
  // net growth is one. Nodes below base belong to enclosing constructs and must stay untouched.
  void reduce(size_t base, Expr e) {
    if (!build_) return;
    e.items.assign(nodes_.begin() + static_cast<std::ptrdiff_t>(base), nodes_.end());
    nodes_.resize(base);
    push(std::move(e));
  }
  // Takes the top node off the stack for an owner other than items, as postfix does with an index
  // expression. Without a tree the result is null.
  ExprPtr popNode() {
    if (!build_) return nullptr;
    ExprPtr e = nodes_.back();
    nodes_.pop_back();
    return e;
  }

  Status expr() {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    const size_t base = nodes_.size();
    const Token& start = peekRaw();
    if (auto st = binary(0); !st) return st;
    if (peek() == T::Question) {
      // The node takes its position from the first token of the condition, not from "?". Its items
      // end up as condition, true branch, false branch. Both branches go through expr(), so "a ? b
      // : c ? d : e" nests the second conditional in the false branch.
      Expr c = node(ExprKind::Conditional, start);
      next();
      if (auto st = expr(); !st) return st;
      if (auto st = expect(T::Colon, "Missing false expression in conditional", "The conditional operator (...?...:...) requires a false expression, delimited by a colon."); !st)
        return st;
      if (auto st = expr(); !st) return st;
      reduce(base, std::move(c));
    }
    return {};
  }

  // A higher number binds tighter. binary() relies on the levels running from 0 to 5 without gaps,
  // and -1 matches no level, so any other token ends a chain.
  static int levelOf(T t) {
    switch (t) {
      case T::Or: return 0;
      case T::And: return 1;
      case T::EqualOp: case T::NotEqual: return 2;
      case T::Less: case T::Greater: case T::LessEqual: case T::GreaterEqual: return 3;
      case T::Plus: case T::Minus: return 4;
      case T::Star: case T::Slash: case T::Percent: return 5;
      default: return -1;
    }
  }

  // Operators of one level are collected in a loop, and operands come from the next tighter level.
  // "1 - 2 - 3" becomes one node with three items and two operators, while "1 + 2 * 3" becomes a
  // "+" node whose second item is the "*" node. A node built here has one more item than it has
  // operators.
  Status binary(int level) {
    if (level > 5) return unary();
    const size_t base = nodes_.size();
    const Token& start = peekRaw();
    if (auto st = binary(level + 1); !st) return st;
    std::vector<T> ops;
    while (levelOf(peek()) == level) {
      ops.push_back(tok(next()).type);
      if (auto st = binary(level + 1); !st) return st;
    }
    // With no operator at this level the operand's node stays as it is, so a plain value passes
    // through the six levels without gaining a wrapper.
    if (build_ && !ops.empty()) {
      Expr b = node(ExprKind::Binary, start);
      b.ops = std::move(ops);
      reduce(base, std::move(b));
    }
    return {};
  }

  // Each sign or "!" is a real recursion and so counts toward the depth limit; a long run of them
  // would otherwise go unchecked. The operand includes its postfix steps, so "-a.b" negates the
  // result of the traversal.
  Status unary() {
    if (peek() == T::Minus || peek() == T::Bang) {
      DepthScope d(*this);
      if (auto st = checkDepth(); !st) return st;
      const size_t base = nodes_.size();
      Expr u = node(ExprKind::Unary, peekRaw());
      u.ops.push_back(tok(next()).type);
      if (auto st = unary(); !st) return st;
      reduce(base, std::move(u));
      return {};
    }
    return postfix();
  }

  // Collects the steps after a primary into a single Traversal node whose one item is that
  // primary. For "a.b[0]" the item is the variable a, and the steps are the name b and the index
  // 0.
  Status postfix() {
    const size_t base = nodes_.size();
    const Token& start = peekRaw();
    if (auto st = primary(); !st) return st;
    std::vector<TraversalStep> steps;
    while (true) {
      T t = peek();
      if (t == T::Dot) {
        next();
        const Token& n = peekRaw();
        TraversalStep step;
        step.line = n.line;
        step.column = n.column;
        if (n.type == T::Ident) {
          step.name = std::string(text(n));
        } else if (n.type == T::Number) {
          // The legacy index form "a.0".
          step.kind = TraversalStep::Index;
          if (build_) {
            Expr lit = node(ExprKind::Literal, n);
            lit.value = numberLiteral(text(n));
            step.index = std::make_shared<const Expr>(std::move(lit));
          }
        } else if (n.type == T::Star) {
          step.kind = TraversalStep::Splat;
        } else {
          return fail(error(peekRaw(), "Invalid attribute name", "An attribute name is required after a dot."));
        }
        next();
        if (build_) steps.push_back(std::move(step));
        continue;
      }
      if (t == T::OBrack) {
        // Opened inside this branch so that it ends with the step; line ends inside the brackets
        // are skipped, while one after "]" can still end the expression.
        NlScope nl(*this, true);
        TraversalStep step;
        step.line = peekRaw().line;
        step.column = peekRaw().column;
        next();
        if (peek() == T::Star) {
          next();
          step.kind = TraversalStep::Splat;
        } else if (auto st = expr(); !st) {
          return st;
        } else {
          step.kind = TraversalStep::Index;
          // The index node moves from the stack into the step. Left on the stack, it would be
          // swept into the items of the Traversal by the reduce() below.
          step.index = popNode();
        }
        if (auto st = expect(T::CBrack, "Missing close bracket on index", "The index operator must end with a closing bracket (\"]\")."); !st)
          return st;
        if (build_) steps.push_back(std::move(step));
        continue;
      }
      if (!steps.empty()) {
        Expr trav = node(ExprKind::Traversal, start);
        trav.steps = std::move(steps);
        reduce(base, std::move(trav));
      }
      return {};
    }
  }

  static Value numberLiteral(std::string_view digits) {
    double d = std::strtod(std::string(digits).c_str(), nullptr);
    return numberValue(d);
  }

  // Parses an operand without its postfix steps. t refers into the token list, which the parser
  // does not change, so it stays valid after next() and can still supply text and position.
  Status primary() {
    DepthScope d(*this);
    if (auto st = checkDepth(); !st) return st;
    const Token& t = peekRaw();
    switch (t.type) {
      case T::Number: {
        next();
        Expr lit = node(ExprKind::Literal, t);
        if (build_) lit.value = numberLiteral(text(t));
        push(std::move(lit));
        return {};
      }
      case T::Ident: {
        next();
        std::string name(text(t));
        // A provider function: provider::name::function(...).
        bool scoped = false;
        while (peek() == T::DoubleColon) {
          next();
          if (auto st = expect(T::Ident, "Invalid function name", "A function name must follow \"::\"."); !st) return st;
          name += "::" + std::string(text(tok(last_)));
          scoped = true;
        }
        // The parenthesis decides before the keywords are looked at, so a name followed by "(" is
        // a call whatever its spelling.
        if (peek() == T::OParen) return call(t, std::move(name));
        if (scoped) return fail(error(peekRaw(), "Missing function call", "A name with \"::\" must be called."));
        if (name == "true" || name == "false" || name == "null") {
          Expr lit = node(ExprKind::Literal, t);
          lit.value = name == "null" ? Value() : Value(name == "true");
          push(std::move(lit));
        } else {
          Expr var = node(ExprKind::Variable, t);
          var.name = std::move(name);
          push(std::move(var));
        }
        return {};
      }
      case T::OParen: {
        NlScope nl(*this, true);
        const size_t base = nodes_.size();
        next();
        if (auto st = expr(); !st) return st;
        if (auto st = expect(T::CParen, "Unbalanced parentheses", "Expected a closing parenthesis to terminate the expression."); !st)
          return st;
        // The parentheses are kept as a node of their own. object() depends on that: "(name) = 1"
        // keeps its key as an expression, while a bare "name = 1" turns it into a string.
        reduce(base, node(ExprKind::Paren, t));
        return {};
      }
      case T::OBrack: return tuple();
      case T::OBrace: return object();
      case T::OQuote: {
        next();
        return templateBody(T::CQuote, t);
      }
      case T::OHeredoc: {
        next();
        return templateBody(T::CHeredoc, t);
      }
      default:
        return fail(error(t, "Invalid expression", "Expected the start of an expression, but found an invalid expression token."));
    }
  }

  // Entered with the cursor on "(". The arguments become the items of the Call node, and an empty
  // list gives a node without items.
  Status call(const Token& start, std::string name) {
    NlScope nl(*this, true);
    const size_t base = nodes_.size();
    Expr c = node(ExprKind::Call, start);
    c.name = std::move(name);
    next();  // "("
    if (peek() == T::CParen) {
      next();
      reduce(base, std::move(c));
      return {};
    }
    while (true) {
      if (auto st = expr(); !st) return st;
      if (peek() == T::Ellipsis) next();
      if (peek() == T::Comma) {
        next();
        // Allows a trailing comma, as in "f(1, 2,)"; the parenthesis is then consumed by the
        // expect() below.
        if (peek() == T::CParen) break;
        continue;
      }
      break;
    }
    if (auto st = expect(T::CParen, "Missing argument separator", "A comma is required to separate each function argument from the next."); !st)
      return st;
    reduce(base, std::move(c));
    return {};
  }

  // Looks ahead without consuming anything. The word alone is not enough, because "for" may also
  // be a key or a variable: in "{ for = 1 }" an equals sign follows and the object is read
  // normally. Line ends are stepped over by hand, as j moves past the point that peekIndex
  // examined.
  bool forIntro() const {
    size_t i = peekIndex();
    if (!isKeyword(i, "for")) return false;
    size_t j = i + 1;
    while (j < toks_.size() && (toks_[j].type == T::Newline || toks_[j].type == T::Comment)) ++j;
    return tok(j).type == T::Ident;
  }

  // Entered on "for" and shared by both bracket forms. The items follow the source: the
  // collection, then for an object the key, then the value, then the condition if there is one.
  // hasKey and hasCond tell a reader of the tree which of these are present, so "{for k, v in m :
  // k => v if v}" has four items.
  Status forExpr(bool object, const Token& start) {
    const size_t base = nodes_.size();
    Expr f = node(ExprKind::For, start);
    f.objectFor = object;
    next();  // "for"
    if (auto st = expect(T::Ident, "Invalid 'for' expression", "For expression requires a variable name after 'for'."); !st) return st;
    f.name = std::string(text(tok(last_)));
    if (peek() == T::Comma) {
      next();
      if (auto st = expect(T::Ident, "Invalid 'for' expression", "For expression requires a value variable name after comma."); !st) return st;
      // With a single name that name is the value variable. Once a comma shows up, the first name
      // turns out to be the key, so it is moved over before the second one takes its place.
      f.keyVar = std::move(f.name);
      f.name = std::string(text(tok(last_)));
    }
    if (!isKeyword(peekIndex(), "in")) return fail(error(peekRaw(), "Invalid 'for' expression", "For expression requires the 'in' keyword after its name declarations."));
    next();
    if (auto st = expr(); !st) return st;
    if (auto st = expect(T::Colon, "Invalid 'for' expression", "For expression requires a colon after the collection expression."); !st) return st;
    if (auto st = expr(); !st) return st;
    if (object) {
      f.hasKey = true;
      if (auto st = expect(T::FatArrow, "Invalid 'for' expression", "Key expression in 'for' expression must be followed by a value expression (\"=>\")."); !st)
        return st;
      if (auto st = expr(); !st) return st;
      if (peek() == T::Ellipsis) {
        next();
        f.grouping = true;
      }
    }
    if (isKeyword(peekIndex(), "if")) {
      next();
      if (auto st = expr(); !st) return st;
      f.hasCond = true;
    }
    T close = object ? T::CBrace : T::CBrack;
    if (auto st = expect(close, "Invalid 'for' expression", "Extra characters after the end of the 'for' expression."); !st) return st;
    reduce(base, std::move(f));
    return {};
  }

  // The loop tests for the closing bracket after each comma, so both "[]" and a trailing comma as
  // in "[1, 2,]" are accepted.
  Status tuple() {
    NlScope nl(*this, true);
    const size_t base = nodes_.size();
    const Token& start = peekRaw();
    next();  // "["
    if (forIntro()) return forExpr(false, start);
    while (peek() != T::CBrack) {
      if (auto st = expr(); !st) return st;
      if (peek() == T::Comma) {
        next();
        continue;
      }
      if (peek() != T::CBrack)
        return fail(error(peekRaw(), "Missing item separator", "Expected a comma to mark the beginning of the next item."));
    }
    next();
    reduce(base, node(ExprKind::Tuple, start));
    return {};
  }

  // The items of the node alternate between key and value, so two entries give four items.
  Status object() {
    NlScope nl(*this, true);
    const size_t base = nodes_.size();
    const Token& start = peekRaw();
    next();  // "{"
    if (forIntro()) return forExpr(true, start);
    while (true) {
      skipNewlines();
      if (peek() == T::CBrace) break;
      {
        // A line end separates entries, so it must be visible while one is parsed, although the
        // scope around it skips line ends for the "for" form. Brackets inside a value open their
        // own scope and may still span lines.
        NlScope item(*this, false);
        if (auto st = expr(); !st) return st;
        // A bare name is the key itself, not a variable.
        if (build_ && nodes_.back()->kind == ExprKind::Variable) {
          Expr key = node(ExprKind::Literal, start);
          key.line = nodes_.back()->line;
          key.column = nodes_.back()->column;
          key.value = nodes_.back()->name;
          nodes_.back() = std::make_shared<const Expr>(std::move(key));
        }
        if (peek() != T::Equal && peek() != T::Colon)
          return fail(error(peekRaw(), "Missing key/value separator", "Expected an equals sign (\"=\") to mark the beginning of the attribute value."));
        next();
        if (auto st = expr(); !st) return st;
        T t = peek();
        if (t == T::Comma || t == T::Newline) {
          next();
        } else if (t != T::CBrace) {
          return fail(error(peekRaw(), "Missing attribute separator", "Expected a newline or comma to mark the beginning of the next attribute."));
        }
      }
    }
    next();
    reduce(base, node(ExprKind::Object, start));
    return {};
  }

  // Template contents up to the closing quote or heredoc marker.
  Status templateBody(T close, const Token& start) {
    NlScope nl(*this, false);
    // The views point at string literals, which live as long as the program, so they remain valid
    // for the error message.
    std::vector<std::string_view> open;  // "if" / "for" directives
    const size_t base = nodes_.size();
    bool directives = false;
    bool stripNext = false;  // a "~}" trims the blanks that follow it
    auto literal = [&](const Token& t, std::string value) {
      if (!build_) return;
      // If the text is all blanks, find_first_not_of gives npos and the whole value is erased.
      if (stripNext) value.erase(0, value.find_first_not_of(" \t\r\n"));
      stripNext = false;
      Expr lit = node(ExprKind::Literal, t);
      lit.value = std::move(value);
      push(std::move(lit));
    };
    // A "${~" or "%{~" trims the blanks before it.
    auto stripBefore = [&](const Token& t) {
      // The comparison with base protects the nodes of enclosing constructs. In an object entry
      // whose value is a template starting with "${~", the key's string literal lies just below
      // base and would be trimmed instead.
      if (!build_ || text(t).back() != '~' || nodes_.size() == base) return;
      const Expr& prev = *nodes_.back();
      if (prev.kind != ExprKind::Literal || !prev.value.is_string()) return;
      std::string v = prev.value.get<std::string>();
      size_t keep = v.find_last_not_of(" \t\r\n");
      // For "a" followed by two blanks keep is 0 and the text is cut from index 1, leaving "a".
      // With nothing but blanks there is no character to keep and the text becomes empty.
      v.erase(keep == std::string::npos ? 0 : keep + 1);
      // Copied before the slot is overwritten, because prev refers to the node that the assignment
      // may release.
      Expr lit = prev;
      lit.value = std::move(v);
      nodes_.back() = std::make_shared<const Expr>(std::move(lit));
    };
    while (true) {
      const Token& t = tok(pos_);
      if (t.type == close) {
        if (!open.empty())
          return fail(error(t, "Unterminated template directive", format("The %%{%s} directive is not closed.", open.back())));
        next();
        if (!build_) return {};
        // A template with directives is checked like the others, but its parts are dropped and one
        // Directive node without items stands for it.
        if (directives) {
          nodes_.resize(base);
          push(node(ExprKind::Directive, start));
          return {};
        }
        Expr tmpl = node(ExprKind::Template, start);
        std::string_view opener = text(start);
        // The opener's third character tells "<<-" from "<<". The indentation can be removed only
        // now, since the common width depends on the lines of the whole text.
        if (close == T::CHeredoc && opener.size() > 2 && opener[2] == '-') {
          std::vector<ExprPtr> parts(nodes_.begin() + static_cast<std::ptrdiff_t>(base), nodes_.end());
          flushHeredoc(parts);
          nodes_.resize(base);
          nodes_.insert(nodes_.end(), parts.begin(), parts.end());
        }
        reduce(base, std::move(tmpl));
        return {};
      }
      switch (t.type) {
        case T::QuotedLit:
          literal(t, unescapeLiteral(text(t)));
          ++pos_;
          break;
        case T::StringLit:
          literal(t, heredocLiteral(text(t)));
          ++pos_;
          break;
        case T::TemplateInterp: {
          stripBefore(t);
          ++pos_;
          NlScope inner(*this, true);
          if (auto st = expr(); !st) return st;
          if (auto st = expect(T::TemplateSeqEnd, "Extra characters after interpolation expression", "Expected a closing brace to end the interpolation expression."); !st)
            return st;
          // The end token starts with "~" when it trims, and last_ still points at it after
          // expect(). The next literal acts on the flag, and another interpolation directly after
          // this one sets it anew.
          stripNext = text(tok(last_)).front() == '~';
          break;
        }
        case T::TemplateControl: {
          ++pos_;
          directives = true;
          NlScope inner(*this, true);
          if (auto st = directive(open); !st) return st;
          if (auto st = expect(T::TemplateSeqEnd, "Extra characters in template directive", "Expected a closing brace to end the directive."); !st) return st;
          break;
        }
        default:
          return fail(error(t, "Invalid template", "Unexpected token in a template."));
      }
    }
  }

  // Handles the inside of one directive; the caller consumes its end token. open is a stack of the
  // directives not yet closed, and an end keyword must match the innermost one, so an "endif" is
  // refused while a "for" inside the "if" is still open. The names of a "for" are checked but not
  // stored.
  Status directive(std::vector<std::string_view>& open) {
    size_t i = peekIndex();
    if (isKeyword(i, "if")) {
      next();
      open.push_back("if");
      return expr();
    }
    if (isKeyword(i, "for")) {
      next();
      if (auto st = expect(T::Ident, "Invalid 'for' directive", "For directive requires a variable name after 'for'."); !st) return st;
      if (peek() == T::Comma) {
        next();
        if (auto st = expect(T::Ident, "Invalid 'for' directive", "For directive requires a value variable name after comma."); !st) return st;
      }
      if (!isKeyword(peekIndex(), "in")) return fail(error(peekRaw(), "Invalid 'for' directive", "For directive requires an 'in' keyword after the names."));
      next();
      open.push_back("for");
      return expr();
    }
    if (isKeyword(i, "else")) {
      if (open.empty() || open.back() != "if") return fail(error(tok(i), "Unexpected else directive", "An else directive must follow an if directive."));
      next();
      return {};
    }
    if (isKeyword(i, "endif") || isKeyword(i, "endfor")) {
      std::string_view want = isKeyword(i, "endif") ? "if" : "for";
      if (open.empty() || open.back() != want)
        return fail(error(tok(i), "Unexpected end directive", "The end directive matches no open directive."));
      open.pop_back();
      next();
      return {};
    }
    return fail(error(tok(i), "Invalid template directive", "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning of a %{ sequence."));
  }

  std::string_view s_;
  const std::vector<Token>& toks_;
  std::string_view file_;
  // May stand on a comment or a line end; peekIndex finds the significant token from here.
  size_t pos_ = 0;
  // Index of the token consumed last, valid once next() has run. attributeValue uses it as the end
  // of a value.
  size_t last_ = 0;
  bool skipNl_ = false;
  int depth_ = 0;
  bool build_ = false;
  // Finished nodes that have no parent yet, in source order. It stays empty when build_ is false.
  std::vector<ExprPtr> nodes_;
};

// Heredoc text as written: no backslash escapes, only "$${" and "%%{".
std::string heredocLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    out += c;
    if ((c == '$' || c == '%') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == '{') {
      out += '{';
      i += 2;
    }
  }
  return out;
}

// A "<<-" heredoc: the blanks that every line starts with are removed.
void flushHeredoc(std::vector<ExprPtr>& parts) {
  size_t least = std::string::npos;
  bool lineStart = true;
  for (const auto& p : parts) {
    if (p->kind != ExprKind::Literal || !p->value.is_string()) {
      // An interpolation at the very start of a line means that this line has no indentation,
      // which sets the common width to 0.
      if (lineStart) least = 0;
      lineStart = false;
      continue;
    }
    const std::string& v = p->value.get_ref<const std::string&>();
    for (size_t i = 0; i < v.size();) {
      size_t eol = v.find('\n', i);
      size_t end = eol == std::string::npos ? v.size() : eol;
      if (lineStart) {
        size_t n = v.find_first_not_of(" \t", i);
        // Blank lines do not count.
        if (n == std::string::npos || n >= end) {
          // Blanks that end the part without a line end may stand before an interpolation, so they
          // count as the indentation of that line.
          if (eol == std::string::npos) least = std::min(least, end - i);
        } else {
          least = std::min(least, n - i);
        }
      }
      if (eol == std::string::npos) {
        lineStart = false;
        break;
      }
      lineStart = true;
      i = eol + 1;
    }
  }
  // Zero means nothing to remove; npos means that no line counted, and used as a width it would
  // strip blank lines entirely.
  if (least == 0 || least == std::string::npos) return;
  lineStart = true;
  for (auto& p : parts) {
    if (p->kind != ExprKind::Literal || !p->value.is_string()) {
      lineStart = false;
      continue;
    }
    const std::string& v = p->value.get_ref<const std::string&>();
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (lineStart) {
        // Stops at the first character that is not a blank, because a blank line shorter than the
        // common width has fewer to give and must keep its line end.
        size_t k = 0;
        while (k < least && i + k < v.size() && (v[i + k] == ' ' || v[i + k] == '\t')) ++k;
        i += k;
        lineStart = false;
        if (i >= v.size()) break;
      }
      out += v[i];
      if (v[i] == '\n') lineStart = true;
    }
    Expr lit = *p;
    lit.value = std::move(out);
    p = std::make_shared<const Expr>(std::move(lit));
  }
}

// Decodes the escapes of a literal part of a quoted template.
std::string unescapeLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
        case 'U': {
          size_t digits = n == 'u' ? 4 : 8;
          if (i + digits < s.size()) {
            std::string hex(s.substr(i + 1, digits));
            char32_t r = static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16));
            // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid
            // UTF-8 form, so the error rune is written instead.
            if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = unicode::kRuneError;
            unicode::appendRune(out, r);
            i += digits;
          }
          break;
        }
        default: out += n;
      }
      continue;
    }
    if ((c == '$' || c == '%') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == '{') {
      out += c;
      out += '{';
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// unescapeLiteral has internal linkage through the unnamed namespace; this wrapper offers the same
// decoding to other translation units.
std::string decodeLiteral(std::string_view s);
std::string decodeLiteral(std::string_view s) { return unescapeLiteral(s); }

// Checks a whole file without building trees, so the attributes carry the ranges of their values
// but no expression is set.
Result<File> Parse(std::string_view src, std::string_view filename) {
  auto tokens = Lex(src, filename);
  if (!tokens) return fail(tokens.error());
  File f;
  f.src = std::string(src);
  f.tokens = std::move(*tokens);
  // The parser reads the copies inside f, not the arguments, and f must therefore be filled before
  // this line. Token offsets fit both texts, as they are identical.
  Parser p(f.src, f.tokens, filename);
  auto body = p.file();
  if (!body) return fail(body.error());
  f.body = std::move(*body);
  return f;
}

// A check alone: nothing is kept, and with an empty file name the parser's errors begin with the
// line number.
Status ParseExpression(std::string_view src) {
  auto tokens = Lex(src);
  if (!tokens) return fail(tokens.error());
  Parser p(src, *tokens, "");
  return p.expressionOnly();
}

// Same steps as Parse with build on, so attributeValue also stores the tree of each value in its
// attribute.
Result<File> ParseWithExpressions(std::string_view src, std::string_view filename) {
  auto tokens = Lex(src, filename);
  if (!tokens) return fail(tokens.error());
  File f;
  f.src = std::string(src);
  f.tokens = std::move(*tokens);
  Parser p(f.src, f.tokens, filename, true);
  auto body = p.file();
  if (!body) return fail(body.error());
  f.body = std::move(*body);
  return f;
}

Result<ExprPtr> ParseExpressionTree(std::string_view src, std::string_view filename) {
  auto tokens = Lex(src, filename);
  if (!tokens) return fail(tokens.error());
  Parser p(src, *tokens, filename, true);
  if (auto st = p.expressionOnly(); !st) return fail(st.error());
  // The tokens and the parser end with this call, but the tree does not depend on them: names and
  // literal text were copied into strings, and the returned pointer shares ownership of the nodes.
  return p.root();
}

}  // namespace korvatine::hcl
