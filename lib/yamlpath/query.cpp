/*
 * Compiles path queries over YAML trees and runs them. Parser is a recursive-descent reader that
 * turns the text into a list of segments; a filter inside a segment becomes an expression tree
 * whose terms can hold paths, and so segments, of their own. Evaluator starts from one node and
 * feeds the nodes matched by each segment into the next, calling itself for the paths inside
 * filters. Query::Compile stores the parsed segments in a shared, immutable Program, and
 * Query::Find builds a fresh Evaluator for each call, so no evaluation state outlives a search.
 */
#include "lib/yamlpath/query.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/yamlpath/node.hpp"

namespace korvatine::yamlpath {

namespace {

// Declared ahead because the types form a cycle: a Segment may hold an Expr, an Expr holds Terms,
// and a Term holds Segments. The shared_ptr members let Segment refer to Expr before it is
// complete.
struct Expr;

// One selector of a union. `kind` decides which fields count: `name` for Name, `index` for Index,
// and the three optionals for Slice; Wildcard needs none of them.
struct Element {
  enum class Kind { Name, Index, Slice, Wildcard };
  Kind kind = Kind::Name;
  std::string name;
  long long index = 0;
  // An unset bound is not the same as 0, because its default depends on the direction of the step:
  // "[::-1]" has to start at the last item, "[::1]" at the first.
  std::optional<long long> start, end, step;
};

// One step of a path, applied to each node the previous step matched. With `recursive` set it is
// applied to the nodes below them as well.
struct Segment {
  bool recursive = false;
  std::vector<Element> elements;  // a union; empty when `filter` is set
  std::shared_ptr<const Expr> filter;
};
using Segments = std::vector<Segment>;

// An operand inside a filter. A Path is evaluated against the current node or the root each time
// the filter is tested, while a Regex is compiled once, during parsing.
struct Term {
  enum class Kind { Path, Literal, Regex };
  Kind kind = Kind::Literal;
  bool fromRoot = false;  // "$" rather than "@"
  Segments path;
  Value literal;
  std::shared_ptr<const regexp::Regexp> regex;
};

// A node of a filter's tree. Or and And use `a` and `b`, Not uses `a` alone, Compare uses `op`,
// `lhs` and `rhs`, and Test uses just `lhs`.
struct Expr {
  enum class Kind { Or, And, Not, Compare, Test };
  Kind kind = Kind::Test;
  std::string op;
  std::shared_ptr<const Expr> a, b;
  Term lhs, rhs;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  // Parses the whole text. segments() stops without an error at a character that cannot start a
  // step, so the leftover check is what refuses "$x": the list comes back empty with pos_ still at
  // 1, on the "x".
  Result<Segments> query() {
    if (t_.empty() || t_[0] != '$') return err("a query must start with \"$\"");
    pos_ = 1;
    auto segs = segments(false);
    if (!segs) return segs;
    if (pos_ < t_.size()) return err(format("unexpected %q", std::string(1, t_[pos_])));
    return segs;
  }

 private:
  // The reported position is pos_ at the time of the call, a byte offset counted from 0. Callers
  // that want to point at the start of a token must put pos_ back first, as term() does for
  // numbers.
  std::unexpected<Error> err(const std::string& what) const {
    return fail(format("invalid query %q at position %d: %s", t_, pos_, what));
  }

  // At the end of the text substr gives an empty view and the test is false. Past the end substr
  // would throw, so pos_ must stay at or below t_.size().
  bool at(std::string_view s) const { return t_.substr(pos_, s.size()) == s; }
  // How many unary() calls are active right now; Nest raises and lowers it.
  int depth_ = 0;
  // Counts "&&" and "||" over the whole query and is not lowered again, so several filters in one
  // query share the limit.
  int operators_ = 0;
  static constexpr int kMaxOperators = 4096;
  void skipSpace() {
    while (pos_ < t_.size() && isSpace(t_[pos_])) ++pos_;
  }

  // Outside a filter a bare name runs up to the next "." or "[", so "$.a b" asks for the key "a
  // b". Inside a filter spaces, brackets and operators end it too, or "@.port>100" would be read
  // as one long key.
  bool nameEnds(char c, bool inFilter) const {
    if (c == '.' || c == '[') return true;
    if (!inFilter) return false;
    return isSpace(c) || c == ')' || c == ']' || c == '=' || c == '!' || c == '<' || c == '>' || c == '&' ||
           c == '|' || c == ',';
  }

  // Expects pos_ on the opening quote and leaves it after the closing one. Either quote character
  // works, and the other may appear inside unescaped.
  Result<std::string> quoted() {
    char q = t_[pos_++];
    std::string out;
    while (pos_ < t_.size() && t_[pos_] != q) {
      char c = t_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character has nothing to escape; leaving the loop here leads to
      // the "unterminated" error below.
      if (pos_ >= t_.size()) break;
      char e = t_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // Other escaped characters stand for themselves, which is how a quote or a backslash gets
        // into the text.
        default: out += e;
      }
    }
    if (pos_ >= t_.size()) return err("unterminated quoted text");
    ++pos_;
    return out;
  }

  // Reads what follows "." or "..": a wildcard, a quoted key or a bare key. The quoted form is
  // needed for keys that contain a dot, such as 'app.kubernetes.io/name'.
  Result<Element> dotName(bool inFilter) {
    Element e;
    if (pos_ < t_.size() && t_[pos_] == '*') {
      ++pos_;
      e.kind = Element::Kind::Wildcard;
      return e;
    }
    if (pos_ < t_.size() && (t_[pos_] == '\'' || t_[pos_] == '"')) {
      auto s = quoted();
      if (!s) return fail(s.error());
      e.name = std::move(*s);
      return e;
    }
    size_t start = pos_;
    while (pos_ < t_.size() && !nameEnds(t_[pos_], inFilter)) ++pos_;
    if (pos_ == start) return err("a key name is missing");
    e.name = std::string(t_.substr(start, pos_ - start));
    return e;
  }

  // Collects steps until a character that starts none, and leaves that character to the caller. An
  // empty list is valid: "$" and "@" alone stand for the starting node itself.
  Result<Segments> segments(bool inFilter) {
    Segments out;
    while (pos_ < t_.size()) {
      Segment seg;
      // Has to be tested before the single ".", which would otherwise take the first dot and then
      // report a missing key name at the second.
      if (at("..")) {
        pos_ += 2;
        seg.recursive = true;
        if (pos_ < t_.size() && t_[pos_] == '[') {
          auto st = bracket(seg, inFilter);
          if (!st) return fail(st.error());
        } else {
          auto e = dotName(inFilter);
          if (!e) return fail(e.error());
          seg.elements.push_back(std::move(*e));
        }
      } else if (t_[pos_] == '.') {
        ++pos_;
        auto e = dotName(inFilter);
        if (!e) return fail(e.error());
        seg.elements.push_back(std::move(*e));
      } else if (t_[pos_] == '[') {
        auto st = bracket(seg, inFilter);
        if (!st) return fail(st.error());
      } else {
        break;
      }
      out.push_back(std::move(seg));
    }
    return out;
  }

  // Returns nothing and puts pos_ back when no digit follows, which bracket() relies on for open
  // bounds as in "[:2]". strtoll clamps values that do not fit, and a clamped index lies outside
  // the sequence and selects nothing.
  std::optional<long long> integer() {
    size_t start = pos_;
    if (pos_ < t_.size() && (t_[pos_] == '-' || t_[pos_] == '+')) ++pos_;
    size_t digits = pos_;
    while (pos_ < t_.size() && isDigit(t_[pos_])) ++pos_;
    if (pos_ == digits) {
      pos_ = start;
      return std::nullopt;
    }
    return std::strtoll(std::string(t_.substr(start, pos_ - start)).c_str(), nullptr, 10);
  }

  // Reads one "[...]" into `seg`, with pos_ on the "[". A filter takes the whole bracket and
  // cannot be mixed with other selectors; otherwise the loop gathers a comma-separated union.
  Status bracket(Segment& seg, bool) {
    ++pos_;  // "["
    skipSpace();
    if (pos_ < t_.size() && t_[pos_] == '?') {
      ++pos_;
      skipSpace();
      auto e = orExpr();
      if (!e) return fail(e.error());
      seg.filter = std::move(*e);
      skipSpace();
      if (pos_ >= t_.size() || t_[pos_] != ']') return err("expected \"]\" after the filter");
      ++pos_;
      return {};
    }
    while (true) {
      skipSpace();
      if (pos_ >= t_.size()) return err("expected \"]\"");
      Element e;
      char c = t_[pos_];
      if (c == '*') {
        ++pos_;
        e.kind = Element::Kind::Wildcard;
      } else if (c == '\'' || c == '"') {
        auto s = quoted();
        if (!s) return fail(s.error());
        e.name = std::move(*s);
      } else {
        // A leading number may be an index or the start of a slice, and only the ":" after it
        // tells. For "[1:]" `first` is 1 and `end` stays unset; for "[::2]" both bounds stay unset
        // and the step is 2.
        auto first = integer();
        skipSpace();
        if (pos_ < t_.size() && t_[pos_] == ':') {
          e.kind = Element::Kind::Slice;
          e.start = first;
          ++pos_;
          skipSpace();
          e.end = integer();
          skipSpace();
          if (pos_ < t_.size() && t_[pos_] == ':') {
            ++pos_;
            skipSpace();
            e.step = integer();
            // The slice loops in apply() advance by the step, so 0 would keep them on the same
            // item for ever.
            if (e.step && *e.step == 0) return err("a slice step cannot be 0");
          }
        } else if (first) {
          e.kind = Element::Kind::Index;
          e.index = *first;
        } else {
          return err("expected a key, an index, a slice, \"*\" or a filter");
        }
      }
      seg.elements.push_back(std::move(e));
      skipSpace();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        // Going round again demands another selector, so "[0,]" is an error.
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return err("expected \",\" or \"]\"");
    }
  }

  // The lowest precedence level. Its operands come from andExpr(), so "a || b && c" groups as "a
  // || (b && c)", and a chain of "||" groups from the left.
  Result<std::shared_ptr<const Expr>> orExpr() {
    auto a = andExpr();
    if (!a) return a;
    while (true) {
      skipSpace();
      if (!at("||")) return a;
      pos_ += 2;
      auto b = andExpr();
      if (!b) return b;
      // Chains build left-deep trees that evaluation walks recursively.
      if (++operators_ > kMaxOperators) return err(format("more than %d \"&&\" and \"||\"", kMaxOperators));
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::Or;
      e->a = std::move(*a);
      e->b = std::move(*b);
      a = e;
    }
  }

  Result<std::shared_ptr<const Expr>> andExpr() {
    auto a = unary();
    if (!a) return a;
    while (true) {
      skipSpace();
      if (!at("&&")) return a;
      pos_ += 2;
      auto b = unary();
      if (!b) return b;
      // Chains build left-deep trees that evaluation walks recursively.
      if (++operators_ > kMaxOperators) return err(format("more than %d \"&&\" and \"||\"", kMaxOperators));
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::And;
      e->a = std::move(*a);
      e->b = std::move(*b);
      a = e;
    }
  }

  // Nested "!", "(" and filters recurse; a query nested deeper is refused
  // before the parser's own calls run out of stack.
  static constexpr int kMaxNesting = 256;
  // Keeps depth_ right on every return path of unary(), including the early ones for errors.
  struct Nest {
    int& depth;
    explicit Nest(int& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
  };

  // Parses a negation, a parenthesized expression, a comparison or a lone term. All nesting passes
  // through here, since a filter inside a path comes back by way of term(), segments(), bracket()
  // and orExpr(), so this is the one place that checks the depth.
  Result<std::shared_ptr<const Expr>> unary() {
    Nest nest(depth_);
    if (depth_ > kMaxNesting) return err(format("nested deeper than %d levels", kMaxNesting));
    skipSpace();
    if (pos_ < t_.size() && t_[pos_] == '!' && !at("!=")) {
      ++pos_;
      // The operand is a full unary(), comparison included, so "!@.port == 80" negates the
      // comparison and not just the path.
      auto a = unary();
      if (!a) return a;
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::Not;
      e->a = std::move(*a);
      return std::shared_ptr<const Expr>(e);
    }
    if (pos_ < t_.size() && t_[pos_] == '(') {
      ++pos_;
      auto a = orExpr();
      if (!a) return a;
      skipSpace();
      if (pos_ >= t_.size() || t_[pos_] != ')') return err("expected \")\"");
      ++pos_;
      // Returns without looking for an operator, so parentheses group conditions and not values:
      // "(@.a) == 1" is refused by whoever reads on after the ")".
      return a;
    }
    auto lhs = term();
    if (!lhs) return fail(lhs.error());
    skipSpace();
    // The order matters: the first match wins, so "<=" and ">=" must come before "<" and ">", or
    // "<= 3" would be read as "<" followed by "= 3".
    static const char* const kOps[] = {"==", "!=", "<=", ">=", "=~", "<", ">"};
    for (const char* op : kOps) {
      if (!at(op)) continue;
      pos_ += std::string_view(op).size();
      skipSpace();
      auto rhs = term();
      if (!rhs) return fail(rhs.error());
      // True when exactly one of the two holds: "=~" without a regular expression on its right, or
      // another operator with one.
      if ((std::string_view(op) == "=~") != (rhs->kind == Term::Kind::Regex))
        return err(std::string_view(op) == "=~" ? "\"=~\" needs a /regular expression/"
                                                : "a regular expression only goes after \"=~\"");
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::Compare;
      e->op = op;
      e->lhs = std::move(*lhs);
      e->rhs = std::move(*rhs);
      return std::shared_ptr<const Expr>(e);
    }
    if (lhs->kind == Term::Kind::Regex) return err("a regular expression only goes after \"=~\"");
    auto e = std::make_shared<Expr>();
    e->kind = Expr::Kind::Test;
    e->lhs = std::move(*lhs);
    return std::shared_ptr<const Expr>(e);
  }

  // Reads one operand: a path, quoted text, a regular expression, a keyword or a number, told
  // apart by the first character where that is enough.
  Result<Term> term() {
    skipSpace();
    if (pos_ >= t_.size()) return err("expected a value");
    Term t;
    char c = t_[pos_];
    if (c == '@' || c == '$') {
      ++pos_;
      t.kind = Term::Kind::Path;
      t.fromRoot = c == '$';
      auto segs = segments(true);
      if (!segs) return fail(segs.error());
      t.path = std::move(*segs);
      return t;
    }
    if (c == '\'' || c == '"') {
      auto s = quoted();
      if (!s) return fail(s.error());
      t.literal = std::move(*s);
      return t;
    }
    if (c == '/') {
      ++pos_;
      std::string re;
      while (pos_ < t_.size() && t_[pos_] != '/') {
        // Drops the backslash of "\/", which is there just to keep the slash from ending the
        // expression; other escapes go to the regexp compiler untouched.
        if (t_[pos_] == '\\' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '/') ++pos_;
        re += t_[pos_++];
      }
      if (pos_ >= t_.size()) return err("unterminated regular expression");
      ++pos_;
      if (pos_ < t_.size() && t_[pos_] == 'i') {
        ++pos_;
        re = "(?i)" + re;
      }
      auto compiled = regexp::Regexp::Compile(re);
      if (!compiled) return err(compiled.error().message());
      t.kind = Term::Kind::Regex;
      t.regex = std::make_shared<const regexp::Regexp>(std::move(*compiled));
      return t;
    }
    for (auto [word, value] : {std::pair<std::string_view, Value>{"true", true}, {"false", false}, {"null", nullptr}}) {
      // The word must end here: "trueish" is not the literal true, and falls through to the number
      // check, which refuses it.
      if (at(word) && (pos_ + word.size() >= t_.size() || nameEnds(t_[pos_ + word.size()], true))) {
        pos_ += word.size();
        t.literal = value;
        return t;
      }
    }
    size_t start = pos_;
    if (t_[pos_] == '-' || t_[pos_] == '+') ++pos_;
    // A sign inside the number is accepted just after an exponent letter, as in "1e-3". The loop
    // may still gather text such as "1.2.3", so the strtod check below requires that every
    // character was used.
    while (pos_ < t_.size() && (isDigit(t_[pos_]) || t_[pos_] == '.' || t_[pos_] == 'e' || t_[pos_] == 'E' ||
                                ((t_[pos_] == '-' || t_[pos_] == '+') && (t_[pos_ - 1] == 'e' || t_[pos_ - 1] == 'E'))))
      ++pos_;
    std::string num(t_.substr(start, pos_ - start));
    char* end = nullptr;
    double d = num.empty() ? 0 : std::strtod(num.c_str(), &end);
    if (num.empty() || end != num.c_str() + num.size()) {
      pos_ = start;
      return err("expected a value");
    }
    t.literal = d;
    return t;
  }

  std::string_view t_;
  size_t pos_ = 0;
};

// ------------------------------------------------------------ evaluation

std::optional<double> numberOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || std::isnan(d)) return std::nullopt;
  // strtod also takes hexadecimal, "inf" and "nan": only plain decimals count.
  for (char c : s)
    if (!(isDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  return d;
}

// Turns a three-way result into the answer for `op`; an operator that is not listed gives false.
bool compareOrdered(int cmp, const std::string& op) {
  if (op == "==") return cmp == 0;
  if (op == "!=") return cmp != 0;
  if (op == "<") return cmp < 0;
  if (op == "<=") return cmp <= 0;
  if (op == ">") return cmp > 0;
  if (op == ">=") return cmp >= 0;
  return false;
}

// NaN would come out as equal to everything here, so numberOf() and the number syntax of term()
// keep it out.
int threeWay(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }
// Text is ordered byte by byte, so "10" sorts before "9".
int threeWay(const std::string& a, const std::string& b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Runs segments over one document. The methods call each other in a circle: run() applies a
// segment, a filter in it calls holds(), and holds() calls run() for the paths it compares.
class Evaluator {
 public:
  explicit Evaluator(const yaml::Node& root) : root_(root), anchors_(root) {}

  std::vector<const yaml::Node*> run(const Segments& segs, const yaml::Node& start) {
    std::vector<const yaml::Node*> current{&start};
    for (const auto& seg : segs) {
      std::vector<const yaml::Node*> next;
      for (const yaml::Node* n : current) {
        if (seg.recursive) visit(seg, *n, next);
        else apply(seg, *n, next);
      }
      // Duplicates are dropped after each step, so "[0,0]" passes one node on and later steps do
      // not repeat its work. The first occurrence keeps its place, which gives the result its
      // order.
      current = unique(std::move(next));
    }
    return current;
  }

 private:
  static std::vector<const yaml::Node*> unique(std::vector<const yaml::Node*> in) {
    std::set<const yaml::Node*> seen;
    std::vector<const yaml::Node*> out;
    for (const yaml::Node* n : in)
      if (seen.insert(n).second) out.push_back(n);
    return out;
  }

  // Applies the segment to a node before its children, so matches come parent first. It descends
  // through the tree as written and not through resolved aliases, while apply() does resolve:
  // "..image" finds the image under an alias as well, and unique() drops the repeat.
  void visit(const Segment& seg, const yaml::Node& n, std::vector<const yaml::Node*>& out) {
    apply(seg, n, out);
    for (const auto& p : n.pairs) visit(seg, p.value, out);
    for (const auto& item : n.items) visit(seg, item, out);
  }

  // Adds what one segment selects directly below `node`. The children are added unresolved; an
  // alias among them is followed when a later step or a comparison reaches it.
  void apply(const Segment& seg, const yaml::Node& node, std::vector<const yaml::Node*>& out) {
    const yaml::Node* n = anchors_.Resolve(node);
    if (n == nullptr) return;
    if (seg.filter) {
      if (n->isSequence()) {
        for (const auto& item : n->items)
          if (holds(*seg.filter, item)) out.push_back(&item);
      } else if (n->isMapping()) {
        for (const auto& p : n->pairs)
          if (holds(*seg.filter, p.value)) out.push_back(&p.value);
      }
      return;
    }
    for (const auto& e : seg.elements) {
      switch (e.kind) {
        case Element::Kind::Name:
          // Keys match by their text, so the name "80" also finds a key written as a plain 80.
          if (n->isMapping())
            for (const auto& p : n->pairs)
              if (p.key.isScalar() && p.key.value == e.name) out.push_back(&p.value);
          break;
        case Element::Kind::Wildcard:
          for (const auto& p : n->pairs) out.push_back(&p.value);
          for (const auto& item : n->items) out.push_back(&item);
          break;
        case Element::Kind::Index: {
          if (!n->isSequence()) break;
          long long size = static_cast<long long>(n->items.size());
          // For 3 items, -1 becomes 2 and -3 becomes 0; -4 becomes -1 and is outside the range,
          // which selects nothing.
          long long i = e.index < 0 ? size + e.index : e.index;
          if (i >= 0 && i < size) out.push_back(&n->items[static_cast<size_t>(i)]);
          break;
        }
        // Negative bounds count from the end and are then clamped, so a slice reaching past either
        // end is shortened instead of failing. With 3 items "[1:]" runs from 1 up to but not
        // including 3.
        case Element::Kind::Slice: {
          if (!n->isSequence()) break;
          long long size = static_cast<long long>(n->items.size());
          long long step = e.step.value_or(1);
          auto norm = [size](long long v) { return v < 0 ? v + size : v; };
          if (step > 0) {
            long long from = std::clamp(e.start ? norm(*e.start) : 0, 0LL, size);
            long long to = std::clamp(e.end ? norm(*e.end) : size, 0LL, size);
            for (long long i = from; i < to; i += step) out.push_back(&n->items[static_cast<size_t>(i)]);
          } else {
            // Going backwards the limit is -1, one before the first item, so that item 0 can be
            // reached. With 4 items "[::-1]" visits 3, 2, 1, 0. A written end of -1 is different:
            // it becomes 3, the last item.
            long long from = std::clamp(e.start ? norm(*e.start) : size - 1, -1LL, size - 1);
            long long to = std::clamp(e.end ? norm(*e.end) : -1, -1LL, size - 1);
            for (long long i = from; i > to; i += step) out.push_back(&n->items[static_cast<size_t>(i)]);
          }
          break;
        }
      }
    }
  }

  // One side of a comparison: nodes, or a literal.
  struct Operand {
    bool nodes = false;
    std::vector<const yaml::Node*> list;
    Value literal;
  };

  // Evaluates one side of a comparison. Path results are resolved here so that comparisons see the
  // aliased content; an alias that resolves to nothing is left out and counts as absent.
  Operand operand(const Term& t, const yaml::Node& current) {
    Operand o;
    if (t.kind == Term::Kind::Path) {
      o.nodes = true;
      for (const yaml::Node* n : run(t.path, t.fromRoot ? root_ : current)) {
        const yaml::Node* r = anchors_.Resolve(*n);
        if (r != nullptr) o.list.push_back(r);
      }
    } else {
      o.literal = t.literal;
    }
    return o;
  }

  // A node against a literal: text against text, numbers as numbers.
  static bool compareNode(const yaml::Node& n, const Value& lit, const std::string& op) {
    // A mapping or a sequence differs from each literal, so "!=" holds and every other operator
    // fails.
    if (!n.isScalar()) return op == "!=";
    // Null has no order: "<=" fails even where the node is null.
    if (lit.is_null()) return compareOrdered(IsNull(n) ? 0 : 1, op) && (op == "==" || op == "!=");
    if (lit.is_boolean()) {
      // Quoted text is not read as a boolean, so a node written "true" in quotes does not equal
      // the literal true.
      Value v = n.style == yaml::Style::Plain ? yaml::ResolvePlainScalar(n.value) : Value(n.value);
      bool eq = v.is_boolean() && v.get<bool>() == lit.get<bool>();
      if (op == "==") return eq;
      if (op == "!=") return !eq;
      return false;
    }
    if (lit.is_number()) {
      // The quoting style is not looked at, so a port written as "8080" in quotes still satisfies
      // "> 100".
      auto d = numberOf(n.value);
      if (!d) return op == "!=";
      return compareOrdered(threeWay(*d, lit.get<double>()), op);
    }
    if (lit.is_string()) return compareOrdered(threeWay(n.value, lit.get<std::string>()), op);
    return op == "!=";
  }

  // Collections are equal only when both sides are the very same node; their contents are not
  // compared.
  static bool compareNodes(const yaml::Node& a, const yaml::Node& b, const std::string& op) {
    if (!a.isScalar() || !b.isScalar()) return op == "!=" ? &a != &b : (op == "==" && &a == &b);
    auto da = numberOf(a.value), db = numberOf(b.value);
    if (da && db) return compareOrdered(threeWay(*da, *db), op);
    return compareOrdered(threeWay(a.value, b.value), op);
  }

  static bool compareLiterals(const Value& a, const Value& b, const std::string& op) {
    if (a.is_number() && b.is_number()) return compareOrdered(threeWay(a.get<double>(), b.get<double>()), op);
    if (a.is_string() && b.is_string())
      return compareOrdered(threeWay(a.get<std::string>(), b.get<std::string>()), op);
    bool eq = a == b;
    if (op == "==") return eq;
    if (op == "!=") return !eq;
    return false;
  }

  // compareNode() takes the node on the left, so "100 < @.port" is evaluated as "@.port > 100".
  static std::string mirrored(const std::string& op) {
    if (op == "<") return ">";
    if (op == ">") return "<";
    if (op == "<=") return ">=";
    if (op == ">=") return "<=";
    return op;
  }

  // Decides whether `current`, the "@" of the filter, passes. A comparison with a path holds as
  // soon as one matched node satisfies it. A path that matches nothing therefore fails each
  // comparison, even "!=": an item without a port passes "!(@.port == 80)" but not "@.port != 80".
  bool holds(const Expr& e, const yaml::Node& current) {
    switch (e.kind) {
      case Expr::Kind::Or: return holds(*e.a, current) || holds(*e.b, current);
      case Expr::Kind::And: return holds(*e.a, current) && holds(*e.b, current);
      case Expr::Kind::Not: return !holds(*e.a, current);
      case Expr::Kind::Test: {
        Operand o = operand(e.lhs, current);
        if (o.nodes) return !o.list.empty();
        // A lone literal counts as true unless it is false or null, so 0 and empty text pass.
        return o.literal.is_boolean() ? o.literal.get<bool>() : !o.literal.is_null();
      }
      case Expr::Kind::Compare: {
        Operand l = operand(e.lhs, current);
        if (e.op == "=~") {
          if (!l.nodes) return l.literal.is_string() && e.rhs.regex->MatchString(l.literal.get<std::string>());
          for (const yaml::Node* n : l.list)
            if (n->isScalar() && e.rhs.regex->MatchString(n->value)) return true;
          return false;
        }
        Operand r = operand(e.rhs, current);
        if (l.nodes && r.nodes) {
          for (const yaml::Node* a : l.list)
            for (const yaml::Node* b : r.list)
              if (compareNodes(*a, *b, e.op)) return true;
          return false;
        }
        if (l.nodes) {
          for (const yaml::Node* a : l.list)
            if (compareNode(*a, r.literal, e.op)) return true;
          return false;
        }
        if (r.nodes) {
          for (const yaml::Node* b : r.list)
            if (compareNode(*b, l.literal, mirrored(e.op))) return true;
          return false;
        }
        return compareLiterals(l.literal, r.literal, e.op);
      }
    }
    return false;
  }

  const yaml::Node& root_;
  Anchors anchors_;
};

}  // namespace

// Defined here so that the header does not need the parser's types. Copies of a Query share one
// Program, which is const once compiled.
struct Query::Program {
  Segments segments;
};

Result<Query> Query::Compile(std::string_view text) {
  Parser p(text);
  auto segs = p.query();
  if (!segs) return fail(segs.error());
  Query q;
  q.text_ = std::string(text);
  auto prog = std::make_shared<Program>();
  prog->segments = std::move(*segs);
  q.program_ = std::move(prog);
  return q;
}

// The result holds pointers and not copies, so the tree under `root` has to outlive it.
std::vector<const yaml::Node*> Query::Find(const yaml::Node& root) const {
  Evaluator ev(root);
  return ev.run(program_->segments, root);
}

}  // namespace korvatine::yamlpath
