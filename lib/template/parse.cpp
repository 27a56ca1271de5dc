/*
 * Turns template text into one node tree per template name by recursive descent, and holds the
 * number syntax and node printing that go with it. parse() sets up one Lexer and one TreeSet, and
 * a Parser builds a single tree, handing the same lexer to a sub-parser for the body of a define
 * or block. Calls go down from item lists through actions, pipelines and commands to operands and
 * terms, with up to three tokens pushed back between them. add() files a finished tree in the set.
 * A failure is thrown as ParseError and leaves parse() as a failed Result.
 */
#include "lib/template/parse.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/format/format.hpp"
#include "lib/template/lex.hpp"
#include "lib/template/numbers.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::tmpl {

bool underscoreOK(std::string_view s) {
  auto lower = [](char c) { return static_cast<char>(c | ('x' - 'X')); };
  // The kind of the last character: '^' for none yet, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. An underscore needs '0' before it and must not be followed
  // by '!' or the end. So "1_000" and "0x_1f" pass, while "_1", "1__0", "1_.5" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets an underscore follow it.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

int takeBasePrefix(std::string_view& s) {
  if (s.empty() || s[0] != '0') return 10;
  // A prefix with nothing after it is not taken: "0x" falls through to base 8 and leaves "x",
  // which is no octal digit, so parseUint() refuses it.
  if (s.size() >= 3) {
    switch (static_cast<char>(s[1] | ('x' - 'X'))) {
      case 'b': s.remove_prefix(2); return 2;
      case 'o': s.remove_prefix(2); return 8;
      case 'x': s.remove_prefix(2); return 16;
      default: break;
    }
  }
  // "017" leaves "17" for base 8, which is 15. A plain "0" leaves nothing, and parseUint() handles
  // that case itself.
  s.remove_prefix(1);
  return 8;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting this one bit turns A-Z into a-z, and no other character lands in that range.
  char l = static_cast<char>(c | ('x' - 'X'));
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return -1;
}

}  // namespace korvatine::tmpl

namespace korvatine::tmpl::parse {

// ---------------------------------------------------------------- node text

void ListNode::writeTo(std::string& out) const {
  for (const auto& n : nodes) n->writeTo(out);
}

// The first name carries its own "$", so dots stand only between names: $x.a.b.
void VariableNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i) out += '.';
    out += ident[i];
  }
}

void CommandNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    // Without the parentheses "f (g x)" would print as "f g x", a call with two arguments.
    if (args[i]->type() == NodeType::Pipe) {
      out += '(';
      args[i]->writeTo(out);
      out += ')';
      continue;
    }
    args[i]->writeTo(out);
  }
}

void PipeNode::writeTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i) out += ", ";
      decl[i]->writeTo(out);
    }
    out += isAssign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i) out += " | ";
    cmds[i]->writeTo(out);
  }
}

// Prints the default delimiters even when the template was parsed with others.
void ActionNode::writeTo(std::string& out) const {
  out += "{{";
  pipe->writeTo(out);
  out += "}}";
}

void FieldNode::writeTo(std::string& out) const {
  for (const auto& id : ident) {
    out += '.';
    out += id;
  }
}

// The parentheses keep the fields on the whole pipeline: "(f .x).name" must not print as "f
// .x.name".
void ChainNode::writeTo(std::string& out) const {
  if (node->type() == NodeType::Pipe) {
    out += '(';
    node->writeTo(out);
    out += ')';
  } else {
    node->writeTo(out);
  }
  for (const auto& f : field) {
    out += '.';
    out += f;
  }
}

void BranchNode::writeTo(std::string& out) const {
  const char* name = type() == NodeType::If ? "if" : type() == NodeType::Range ? "range" : "with";
  out += "{{";
  out += name;
  out += ' ';
  pipe->writeTo(out);
  out += "}}";
  list->writeTo(out);
  // An "else if" was parsed as a nested branch in elseList, so it prints as {{else}}{{if
  // ...}}...{{end}}{{end}}.
  if (elseList) {
    out += "{{else}}";
    elseList->writeTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::writeTo(std::string& out) const {
  out += "{{template ";
  out += quote(name);
  if (pipe) {
    out += ' ';
    pipe->writeTo(out);
  }
  out += "}}";
}

std::pair<std::string, std::string> Tree::errorContext(const Node& n) const {
  size_t pos = n.position();
  const Tree* tree = n.tree() ? n.tree() : this;
  std::string_view text = tree->text ? std::string_view(*tree->text) : std::string_view();
  // Keeps the cut within the text, also when the tree has no text at all.
  if (pos > text.size()) pos = text.size();
  text = text.substr(0, pos);
  size_t nl = text.rfind('\n');
  size_t byteNum = nl == std::string_view::npos ? pos : pos - (nl + 1);
  int lineNum = 1;
  for (char c : text) lineNum += c == '\n';
  std::string context = n.string();
  // The byte count is a quick first test. Text of more than 20 bytes but at most 20 runes passes
  // it and is still left whole below.
  if (context.size() > 20) {
    // %.20s cuts at 20 runes.
    size_t i = 0;
    int runes = 0;
    while (i < context.size() && runes < 20) {
      size_t w = 1;
      unicode::decodeRune(context, i, w);
      i += w;
      ++runes;
    }
    if (i < context.size()) context = context.substr(0, i) + "...";
  }
  return {tree->parseName + ":" + std::to_string(lineNum) + ":" + std::to_string(byteNum), context};
}

// True for a tree that would print nothing but white space: no node, comments, blank text, or
// lists of these. An action makes the tree non-empty whatever it prints. add() uses this to decide
// which of two definitions stays.
bool isEmptyTree(const Node* n) {
  if (!n) return true;
  switch (n->type()) {
    case NodeType::Comment: return true;
    case NodeType::List:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!isEmptyTree(c.get())) return false;
      }
      return true;
    case NodeType::Text: {
      const auto& t = static_cast<const TextNode*>(n)->text;
      for (char c : t) {
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) return false;
      }
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- numbers

namespace {

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// strconv.ParseUint(s, 0, 64).
bool parseUint(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::string_view orig = s;
  int base = takeBasePrefix(s);
  bool underscores = false;
  std::uint64_t n = 0;
  // The "0" was taken as an octal prefix, leaving no digits for the loop to see.
  bool any = orig[0] == '0' && base == 8 && s.empty();  // "0"
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = digitValue(c);
    // The base limits the digits: in "08" the 8 is refused because the leading 0 means octal.
    if (d < 0 || d >= base) return false;
    // Tests before multiplying, as unsigned overflow would wrap silently. With n at
    // 1844674407370955161 in base 10, a next digit of 5 gives the largest value and is accepted; 6
    // is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return false;
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    any = true;
  }
  // A prefix followed only by underscores, such as "0x_", has no digit and fails.
  if (!any && !(orig == "0")) return false;
  // Checked on the whole literal, because an underscore right after the prefix is legal only with
  // the prefix in view.
  if (underscores && !underscoreOK(orig)) return false;
  out = n;
  return true;
}

// strconv.ParseInt(s, 0, 64).
bool parseInt(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  std::uint64_t u;
  if (!parseUint(s, u)) return false;
  if (!neg && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  // The negative side reaches one further: -9223372036854775808 has the magnitude 2^63.
  if (neg && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
  // Negated while unsigned, so that the magnitude 2^63 does not overflow on its way to the
  // smallest value.
  out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

// strconv.ParseFloat(s, 64) for the forms the lexer produces.
bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  // strtod() does not know underscores, so they are dropped here and their places are checked on
  // the original text.
  std::string clean;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') underscores = true;
    else clean += c;
  }
  if (underscores && !underscoreOK(s)) return false;
  std::string_view body = clean;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body = body.substr(1);
  bool hex = body.size() >= 2 && body[0] == '0' && lower(body[1]) == 'x';
  // A hexadecimal float needs its "p" exponent: "0x1.8p1" is 3, while "0x1.8" is refused. The next
  // test refuses "p" in a decimal number.
  if (hex && body.find_first_of("pP") == std::string_view::npos) return false;
  if (!hex && (body.find_first_of("xXpP") != std::string_view::npos)) return false;
  if (!hex && body.size() >= 2 && body[0] == '0' && (lower(body[1]) == 'b' || lower(body[1]) == 'o')) return false;
  // strtod() sets errno on a range error but does not clear it on success, so an old ERANGE must
  // go first.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  // The whole text must be used, otherwise "1.2.3" would pass as 1.2.
  if (end != clean.c_str() + clean.size()) return false;
  // Only overflow fails; a number too small for a double is taken as what strtod() returns, zero
  // or close to it.
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

// strconv.UnquoteChar for a character constant; returns false on bad syntax.
bool unquoteChar(std::string_view text, char32_t& r, std::string& err) {
  // text is 'x' including both quotes
  std::string_view s = text.substr(1);
  // An empty constant: the closing quote follows the opening one.
  if (s.empty() || s[0] == '\'') {
    err = "invalid syntax";
    return false;
  }
  // Bytes of s taken by the one character or escape; what is left must be just the closing quote.
  size_t used = 0;
  if (s[0] != '\\') {
    size_t w = 1;
    r = unicode::decodeRune(s, 0, w);
    used = w;
  } else {
    if (s.size() < 2) {
      err = "invalid syntax";
      return false;
    }
    char c = s[1];
    used = 2;
    // Reads exactly n hex digits after the escape letter into r. Eight digits just fill the 32
    // bits of v.
    auto hexv = [&](size_t n) -> bool {
      if (s.size() < 2 + n) return false;
      std::uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        char h = s[2 + k];
        v <<= 4;
        if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
        else if (lower(h) >= 'a' && lower(h) <= 'f') v |= static_cast<std::uint32_t>(lower(h) - 'a' + 10);
        else return false;
      }
      r = v;
      used = 2 + n;
      return true;
    };
    switch (c) {
      case 'a': r = '\a'; break;
      case 'b': r = '\b'; break;
      case 'f': r = '\f'; break;
      case 'n': r = '\n'; break;
      case 'r': r = '\r'; break;
      case 't': r = '\t'; break;
      case 'v': r = '\v'; break;
      case '\\': r = '\\'; break;
      case '\'': r = '\''; break;
      case 'x':
        if (!hexv(2)) { err = "invalid syntax"; return false; }
        break;
      case 'u':
        // The range from 0xD800 to 0xDFFF holds surrogates, which are not characters by
        // themselves.
        if (!hexv(4) || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) { err = "invalid syntax"; return false; }
        break;
      case 'U':
        if (!hexv(8) || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) { err = "invalid syntax"; return false; }
        break;
      default:
        // An octal escape has exactly three digits and must fit a byte: \377 is 255, while \400
        // would be 256 and fails. Any other letter, and an escaped double quote as well, is
        // refused.
        if (c >= '0' && c <= '7') {
          if (s.size() < 4) { err = "invalid syntax"; return false; }
          std::uint32_t v = 0;
          for (size_t k = 1; k < 4; ++k) {
            char o = s[k];
            if (o < '0' || o > '7') { err = "invalid syntax"; return false; }
            v = v * 8 + static_cast<std::uint32_t>(o - '0');
          }
          if (v > 255) { err = "invalid syntax"; return false; }
          r = v;
          used = 4;
          break;
        }
        err = "invalid syntax";
        return false;
    }
  }
  // Refuses more than one character: in 'ab' the rest is b' instead of the quote alone.
  if (s.substr(used) != "'") {
    err = "malformed character constant: " + std::string(text);
    return false;
  }
  return true;
}

// fmt.Sscan of a complex number such as 1+2i.
bool parseComplex(std::string_view s, double& re, double& im) {
  if (s.empty() || s.back() != 'i') return false;
  std::string_view body = s.substr(0, s.size() - 1);
  size_t split = std::string_view::npos;
  // Looks from the right for the sign between the two parts, skipping a sign at the front and
  // signs of exponents. "1e+3-2e-1i" splits at the second minus from the right end, into 1e+3 and
  // -2e-1.
  for (size_t i = body.size(); i-- > 1;) {
    char c = body[i];
    if ((c == '+' || c == '-') && lower(body[i - 1]) != 'e' && lower(body[i - 1]) != 'p') {
      split = i;
      break;
    }
  }
  if (split == std::string_view::npos) return false;
  // The sign stays with the imaginary part, and parseFloat() reads it.
  return parseFloat(body.substr(0, split), re) && parseFloat(body.substr(split), im);
}

}  // namespace

// ---------------------------------------------------------------- parser

namespace {

// The limit of nesting in a template, so that hostile input cannot exhaust the stack.
constexpr int kMaxStackDepth = 1000;

// Thrown by Parser::errorf() and caught in parse(), so the parse functions need not pass failures
// upward.
struct ParseError {
  std::string msg;
};

// What a parser and its sub-parsers have in common. The pointers refer to locals and arguments of
// parse() and hold only while it runs; the text is shared because the trees keep it.
struct Shared {
  Lexer* lex;
  TreeSet* treeSet;
  const FunctionCheck* hasFunction;
  std::shared_ptr<const std::string> text;
};

class Parser {
 public:
  Parser(std::shared_ptr<Tree> tree, Shared shared) : t_(std::move(tree)), sh_(shared) {
    t_->text = sh_.text;
    // "$" is known from the start. A sub-parser gets a fresh list, so a define or block body does
    // not see variables declared around it.
    vars_ = {"$"};
    sh_.lex->options.emitComment = (t_->mode & ParseComments) != 0;
    // Where a function is named "break", the lexer yields an identifier and the word calls that
    // function.
    sh_.lex->options.breakOK = !hasFunction("break");
    sh_.lex->options.continueOK = !hasFunction("continue");
  }

  void parse();
  void parseDefinition();

 private:
  [[noreturn]] void errorf(const std::string& msg) {
    // Drops the unfinished root. The line in the message is that of the latest token taken from
    // the lexer, which may be one that was only peeked at.
    t_->root.reset();
    throw ParseError{"template: " + t_->parseName + ":" + std::to_string(token_[0].line) + ": " + msg};
  }
  [[noreturn]] void unexpected(const Item& item, const std::string& context) {
    if (item.type == ItemType::Error) {
      std::string extra;
      // The start of the action is named only when it lies on another line than the error.
      if (actionLine_ != 0 && actionLine_ != item.line) {
        extra = " in action started at " + t_->parseName + ":" + std::to_string(actionLine_);
        // Avoids saying "action" twice: "unclosed action" becomes "unclosed action started at
        // t:3".
        if (item.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      errorf(item.str() + extra);
    }
    errorf("unexpected " + item.str() + " in " + context);
  }

  // token_ works as a stack: token_[0] is the latest from the lexer, and pushed-back tokens that
  // come before it sit at higher indexes. With peekCount_ at 3 the order is token_[2], token_[1],
  // token_[0].
  Item next() {
    if (peekCount_ > 0) --peekCount_;
    else token_[0] = sh_.lex->nextItem();
    return token_[peekCount_];
  }
  void backup() { ++peekCount_; }
  // For a token followed by token_[0], which must still hold the one read after it.
  void backup2(Item t1) {
    token_[1] = std::move(t1);
    peekCount_ = 2;
  }
  // The arguments are in reading order: t2 comes out first, then t1, then token_[0].
  void backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peekCount_ = 3;
  }
  Item peek() {
    if (peekCount_ > 0) return token_[peekCount_ - 1];
    peekCount_ = 1;
    token_[0] = sh_.lex->nextItem();
    return token_[0];
  }
  Item nextNonSpace() {
    Item token;
    do {
      token = next();
    } while (token.type == ItemType::Space);
    return token;
  }
  // Spaces in front are gone afterwards, as only the token found is pushed back. Code that needs a
  // space as a separator must look with peek() first.
  Item peekNonSpace() {
    Item token = nextNonSpace();
    backup();
    return token;
  }
  Item expect(ItemType expected, const std::string& context) {
    Item token = nextNonSpace();
    if (token.type != expected) unexpected(token, context);
    return token;
  }
  Item expectOneOf(ItemType e1, ItemType e2, const std::string& context) {
    Item token = nextNonSpace();
    if (token.type != e1 && token.type != e2) unexpected(token, context);
    return token;
  }

  bool hasFunction(std::string_view name) const { return *sh_.hasFunction && (*sh_.hasFunction)(name); }

  // A blank definition never displaces one with content, and one with content replaces a blank
  // one, in either order. Two with content are an error.
  void add() {
    auto it = sh_.treeSet->find(t_->name);
    if (it == sh_.treeSet->end() || isEmptyTree(it->second->root.get())) {
      (*sh_.treeSet)[t_->name] = t_;
      return;
    }
    if (!isEmptyTree(t_->root.get())) errorf("template: multiple definition of template " + quote(t_->name));
  }

  std::string unquoteToken(const Item& token) {
    auto s = unquote(token.val);
    if (!s) errorf(s.error().message());
    return *s;
  }

  std::unique_ptr<ListNode> newList(size_t pos) { return std::make_unique<ListNode>(pos, t_.get()); }

  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList();
  NodePtr textOrAction();
  NodePtr action();
  NodePtr breakControl(size_t pos, int line);
  NodePtr continueControl(size_t pos, int line);
  std::unique_ptr<PipeNode> pipeline(const std::string& context, ItemType end);
  void checkPipeline(PipeNode& pipe, const std::string& context);
  NodePtr parseControl(NodeType type, const std::string& context);
  NodePtr ifControl() { return parseControl(NodeType::If, "if"); }
  NodePtr rangeControl() { return parseControl(NodeType::Range, "range"); }
  NodePtr withControl() { return parseControl(NodeType::With, "with"); }
  NodePtr endControl();
  NodePtr elseControl();
  NodePtr blockControl();
  NodePtr templateControl();
  std::string parseTemplateName(const Item& token, const std::string& context);
  std::unique_ptr<CommandNode> command();
  NodePtr operand();
  NodePtr term();
  NodePtr useVar(size_t pos, const std::string& name);
  NodePtr newNumber(size_t pos, const std::string& text, ItemType typ);

  // Counts nesting of item lists and parentheses within one parser. The limit is tested before the
  // count goes up, because the destructor does not run when the constructor throws.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& p) : p(p) {
      if (p.depth_ >= kMaxStackDepth) p.errorf("max expression depth exceeded");
      ++p.depth_;
    }
    ~DepthGuard() { --p.depth_; }
  };

  std::shared_ptr<Tree> t_;
  Shared sh_;
  Item token_[3];
  int peekCount_ = 0;
  std::vector<std::string> vars_;
  int actionLine_ = 0;
  int rangeDepth_ = 0;
  int depth_ = 0;
};

// Handles the top level, the one place where a define is taken. Inside a branch or another body
// action() has no case for it, and pipeline() reports it as unexpected.
void Parser::parse() {
  t_->root = newList(peek().pos);
  while (peek().type != ItemType::EOF_) {
    if (peek().type == ItemType::LeftDelim) {
      Item delim = next();
      if (nextNonSpace().type == ItemType::Define) {
        auto nt = std::make_shared<Tree>("definition");
        nt->mode = t_->mode;
        nt->parseName = t_->parseName;
        // The sub-parser reads on from the shared lexer but has its own token buffer, so no token
        // may be pushed back here. Delimiter and keyword are both consumed, and the body ends with
        // its {{end}} consumed too.
        Parser sub(nt, sh_);
        sub.parseDefinition();
        continue;
      }
      // Restores the delimiter and the token after it, so that textOrAction() sees the action from
      // its start.
      backup2(delim);
    }
    NodePtr n = textOrAction();
    // An end or else that arrives here has no open branch.
    if (n->type() == NodeType::End || n->type() == NodeType::Else) errorf("unexpected " + n->string());
    t_->root->nodes.push_back(std::move(n));
  }
  add();
}

void Parser::parseDefinition() {
  const std::string context = "define clause";
  // The tree bears a placeholder name until this token is read; errors use parseName and are not
  // affected.
  Item name = expectOneOf(ItemType::String, ItemType::RawString, context);
  t_->name = unquoteToken(name);
  expect(ItemType::RightDelim, context);
  auto [list, end] = itemList();
  t_->root = std::move(list);
  if (end->type() != NodeType::End) errorf("unexpected " + end->string() + " in " + context);
  add();
}

// Collects nodes up to an {{end}} or {{else}} and returns that node apart from the list, so the
// caller decides which of them it allows. Running out of input first is an error.
std::pair<std::unique_ptr<ListNode>, NodePtr> Parser::itemList() {
  DepthGuard guard(*this);
  auto list = newList(peekNonSpace().pos);
  while (peekNonSpace().type != ItemType::EOF_) {
    NodePtr n = textOrAction();
    if (n->type() == NodeType::End || n->type() == NodeType::Else) return {std::move(list), std::move(n)};
    list->nodes.push_back(std::move(n));
  }
  errorf("unexpected EOF");
}

NodePtr Parser::textOrAction() {
  Item token = nextNonSpace();
  switch (token.type) {
    case ItemType::Text: return std::make_unique<TextNode>(token.pos, t_.get(), token.val);
    case ItemType::LeftDelim: {
      actionLine_ = token.line;
      // Clears the line when the action is done, so that a later error in plain text, such as an
      // unclosed comment, does not name an action already closed.
      struct Clear {
        int& l;
        ~Clear() { l = 0; }
      } clear{actionLine_};
      return action();
    }
    case ItemType::Comment: return std::make_unique<CommentNode>(token.pos, t_.get(), token.val);
    default: unexpected(token, "input");
  }
}

NodePtr Parser::action() {
  Item token = nextNonSpace();
  switch (token.type) {
    case ItemType::Block: return blockControl();
    case ItemType::Break: return breakControl(token.pos, token.line);
    case ItemType::Continue: return continueControl(token.pos, token.line);
    case ItemType::Else: return elseControl();
    case ItemType::End: return endControl();
    case ItemType::If: return ifControl();
    case ItemType::Range: return rangeControl();
    case ItemType::Template: return templateControl();
    case ItemType::With: return withControl();
    default: break;
  }
  // No keyword, so the token is the first one of a pipeline and pipeline() must see it again.
  backup();
  // A copy, since parsing the pipeline overwrites token_.
  Item tok = peek();
  return std::make_unique<ActionNode>(tok.pos, t_.get(), tok.line, pipeline("command", ItemType::RightDelim));
}

NodePtr Parser::breakControl(size_t pos, int line) {
  Item token = nextNonSpace();
  if (token.type != ItemType::RightDelim) unexpected(token, "{{break}}");
  // rangeDepth_ counts only ranges of this parser, so a block body inside a range cannot break out
  // of that range.
  if (rangeDepth_ == 0) errorf("{{break}} outside {{range}}");
  return std::make_unique<BreakNode>(pos, t_.get(), line);
}

NodePtr Parser::continueControl(size_t pos, int line) {
  Item token = nextNonSpace();
  if (token.type != ItemType::RightDelim) unexpected(token, "{{continue}}");
  if (rangeDepth_ == 0) errorf("{{continue}} outside {{range}}");
  return std::make_unique<ContinueNode>(pos, t_.get(), line);
}

// Parses optional declarations, then commands up to the token `end`, which it consumes. The same
// code serves actions, where `end` is the right delimiter, and parentheses.
std::unique_ptr<PipeNode> Parser::pipeline(const std::string& context, ItemType end) {
  Item token = peekNonSpace();
  auto pipe = std::make_unique<PipeNode>(token.pos, t_.get(), token.line);
  // Declarations or assignments?
  for (;;) {
    Item v = peekNonSpace();
    if (v.type != ItemType::Variable) break;
    next();
    // In "$x foo" the token after the variable decides whether $x is declared.
    Item tokenAfterVariable = peek();
    Item nxt = peekNonSpace();
    if (nxt.type == ItemType::Assign || nxt.type == ItemType::Declare) {
      pipe->isAssign = nxt.type == ItemType::Assign;
      nextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, t_.get(), std::vector<std::string>{v.val}));
      // From here on useVar() finds the name, both in the rest of this pipeline and after it,
      // until the enclosing branch ends.
      vars_.push_back(v.val);
    } else if (nxt.type == ItemType::Char && nxt.val == ",") {
      nextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, t_.get(), std::vector<std::string>{v.val}));
      vars_.push_back(v.val);
      // A comma is allowed once, in a range: "$i, $e := .list" goes round the loop a second time
      // for $e. A comma after the second variable, or in another context, means too many
      // declarations.
      if (context == "range" && pipe->decl.size() < 2) {
        ItemType pt = peekNonSpace().type;
        if (pt == ItemType::Variable || pt == ItemType::RightDelim || pt == ItemType::RightParen) continue;
        errorf("range can only initialize variables");
      }
      errorf("too many declarations in " + context);
    } else if (tokenAfterVariable.type == ItemType::Space) {
      // The variable is the first operand of a command. The space goes back as well, because
      // command() needs it between operands and would reject "$x foo" without it.
      backup3(v, tokenAfterVariable);
    } else {
      backup2(v);
    }
    break;
  }
  for (;;) {
    Item tok = nextNonSpace();
    if (tok.type == end) {
      checkPipeline(*pipe, context);
      return pipe;
    }
    switch (tok.type) {
      case ItemType::Bool: case ItemType::CharConstant: case ItemType::Complex: case ItemType::Dot:
      case ItemType::Field: case ItemType::Identifier: case ItemType::Number: case ItemType::Nil:
      case ItemType::RawString: case ItemType::String: case ItemType::Variable: case ItemType::LeftParen:
        // Only looks at the token to see that a command can start with it; command() reads it
        // again and takes a following "|" itself.
        backup();
        pipe->cmds.push_back(command());
        break;
      default: unexpected(tok, context);
    }
  }
}

// Later stages receive the value of the stage before, so they must be callable and cannot be
// constants or the dot. The first may be one: "1 | f" is fine, "f | 1" fails at stage 2. command()
// has made sure that args[0] exists.
void Parser::checkPipeline(PipeNode& pipe, const std::string& context) {
  if (pipe.cmds.empty()) errorf("missing value for " + context);
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i]->args[0]->type()) {
      case NodeType::Bool: case NodeType::Dot: case NodeType::Nil: case NodeType::Number: case NodeType::String:
        errorf("non executable command in pipeline stage " + std::to_string(i + 1));
      default: break;
    }
  }
}

NodePtr Parser::parseControl(NodeType type, const std::string& context) {
  size_t mark = vars_.size();
  // Forgets the variables declared in the pipeline and the bodies, on return as well as on an
  // error.
  struct Pop {
    std::vector<std::string>& v;
    size_t n;
    ~Pop() { v.resize(n); }
  } pop{vars_, mark};
  auto pipe = pipeline(context, ItemType::RightDelim);
  // Raised only for the main list: the pipeline before it and the {{else}} part are not inside the
  // loop, so {{break}} there needs an outer range.
  if (type == NodeType::Range) ++rangeDepth_;
  auto [list, nxt] = itemList();
  if (type == NodeType::Range) --rangeDepth_;
  std::unique_ptr<ListNode> elseList;
  if (nxt->type() == NodeType::Else) {
    // "{{else if x}}" is "{{else}}{{if x}}...{{end}}{{end}}" with the inner end implied.
    if (context == "if" && peek().type == ItemType::If) {
      next();
      elseList = newList(nxt->position());
      elseList->nodes.push_back(ifControl());
    } else if (context == "with" && peek().type == ItemType::With) {
      next();
      elseList = newList(nxt->position());
      elseList->nodes.push_back(withControl());
    } else {
      auto [el, end] = itemList();
      elseList = std::move(el);
      if (end->type() != NodeType::End) errorf("expected end; found " + end->string());
    }
  }
  // Made before the moves below, as it takes position and line from the pipeline.
  auto n = std::make_unique<BranchNode>(type, pipe->position(), t_.get(), pipe->line);
  n->pipe = std::move(pipe);
  n->list = std::move(list);
  n->elseList = std::move(elseList);
  return n;
}

NodePtr Parser::endControl() { return std::make_unique<EndNode>(expect(ItemType::RightDelim, "end").pos, t_.get()); }

NodePtr Parser::elseControl() {
  Item p = peekNonSpace();
  // The keyword is only peeked at; parseControl() decides whether it fits the open branch.
  if (p.type == ItemType::If || p.type == ItemType::With) return std::make_unique<ElseNode>(p.pos, t_.get(), p.line);
  Item token = expect(ItemType::RightDelim, "else");
  return std::make_unique<ElseNode>(token.pos, t_.get(), token.line);
}

// Does the work of a define and a template call in one: the body becomes a tree of its own in the
// set, and a TemplateNode that calls it by name stays in this place.
NodePtr Parser::blockControl() {
  const std::string context = "block clause";
  Item token = nextNonSpace();
  std::string name = parseTemplateName(token, context);
  // Parsed here and not by the sub-parser, so the argument can use the variables around the block
  // while the body cannot.
  auto pipe = pipeline(context, ItemType::RightDelim);

  auto block = std::make_shared<Tree>(name);
  block->mode = t_->mode;
  block->parseName = t_->parseName;
  Parser sub(block, sh_);
  auto [list, end] = sub.itemList();
  block->root = std::move(list);
  if (end->type() != NodeType::End) errorf("unexpected " + end->string() + " in " + context);
  // Falls under the same rule as a define: a second non-blank body of that name is an error.
  sub.add();
  return std::make_unique<TemplateNode>(token.pos, t_.get(), token.line, name, std::move(pipe));
}

NodePtr Parser::templateControl() {
  const std::string context = "template clause";
  Item token = nextNonSpace();
  std::string name = parseTemplateName(token, context);
  // Stays null when the call passes no argument, as in {{template "a"}}.
  std::unique_ptr<PipeNode> pipe;
  if (nextNonSpace().type != ItemType::RightDelim) {
    backup();
    pipe = pipeline(context, ItemType::RightDelim);
  }
  return std::make_unique<TemplateNode>(token.pos, t_.get(), token.line, name, std::move(pipe));
}

std::string Parser::parseTemplateName(const Item& token, const std::string& context) {
  if (token.type == ItemType::String || token.type == ItemType::RawString) return unquoteToken(token);
  // The name must be a literal; a variable or a pipeline in its place is refused.
  unexpected(token, context);
}

std::unique_ptr<CommandNode> Parser::command() {
  auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos, t_.get());
  for (;;) {
    peekNonSpace();  // skip leading spaces
    // Null after a trailing space, as in "f }}": nothing is added, and the token read next ends
    // the command.
    NodePtr op = operand();
    if (op) cmd->args.push_back(std::move(op));
    Item token = next();
    if (token.type == ItemType::Space) continue;
    // The closing token goes back for pipeline(), which checks that it is the right one. A "|" is
    // consumed here, so the next command starts behind it.
    if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
      backup();
    } else if (token.type != ItemType::Pipe) {
      // Operands need a space between them: "f(x)" ends up here, "f (x)" does not.
      unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) errorf("empty command");
  return cmd;
}

NodePtr Parser::operand() {
  NodePtr node = term();
  if (!node) return nullptr;
  // A field token directly after the term, without a space, belongs to it: ".a.b" is one operand
  // and ".a .b" are two.
  if (peek().type == ItemType::Field) {
    auto chain = std::make_unique<ChainNode>(peek().pos, t_.get(), nullptr);
    std::vector<std::string> fields;
    while (peek().type == ItemType::Field) fields.push_back(next().val.substr(1));
    // A field or variable takes the extra fields itself; literals cannot have fields.
    switch (node->type()) {
      // ".a.b" becomes one field node with the names a and b, placed at the first added field.
      case NodeType::Field: {
        auto f = static_cast<FieldNode*>(node.get());
        std::vector<std::string> ident = f->ident;
        ident.insert(ident.end(), fields.begin(), fields.end());
        return std::make_unique<FieldNode>(chain->position(), t_.get(), std::move(ident));
      }
      case NodeType::Variable: {
        auto v = static_cast<VariableNode*>(node.get());
        std::vector<std::string> ident = v->ident;
        ident.insert(ident.end(), fields.begin(), fields.end());
        return std::make_unique<VariableNode>(chain->position(), t_.get(), std::move(ident));
      }
      case NodeType::Bool: case NodeType::String: case NodeType::Number: case NodeType::Nil: case NodeType::Dot:
        errorf("unexpected . after term " + quote(node->string()));
      // What remains, such as a parenthesized pipeline or a function name, keeps its node and gets
      // the fields through the chain.
      default: break;
    }
    chain->node = std::move(node);
    chain->field = std::move(fields);
    return chain;
  }
  return node;
}

// Returns null, with the token pushed back, when the token cannot start an operand; command() then
// decides what it means.
NodePtr Parser::term() {
  Item token = nextNonSpace();
  switch (token.type) {
    case ItemType::Identifier:
      // The check can be skipped through the mode, and then an unknown name still yields an
      // identifier node.
      if ((t_->mode & SkipFuncCheck) == 0 && !hasFunction(token.val)) {
        errorf("function " + quote(token.val) + " not defined");
      }
      return std::make_unique<IdentifierNode>(token.pos, t_.get(), token.val);
    case ItemType::Dot: return std::make_unique<DotNode>(token.pos, t_.get());
    case ItemType::Nil: return std::make_unique<NilNode>(token.pos, t_.get());
    case ItemType::Variable: return useVar(token.pos, token.val);
    case ItemType::Field: {
      std::vector<std::string> ident;
      std::string_view s = token.val;
      // ".a.b" arrives as one field item per name; the value starts with '.'.
      ident.push_back(std::string(s.substr(1)));
      return std::make_unique<FieldNode>(token.pos, t_.get(), std::move(ident));
    }
    case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, t_.get(), token.val == "true");
    case ItemType::CharConstant:
    case ItemType::Complex:
    case ItemType::Number: return newNumber(token.pos, token.val, token.type);
    case ItemType::LeftParen: {
      // Parentheses recurse without passing through itemList(), so they need a guard of their own.
      DepthGuard guard(*this);
      return pipeline("parenthesized pipeline", ItemType::RightParen);
    }
    case ItemType::String:
    case ItemType::RawString: {
      std::string s = unquoteToken(token);
      // Keeps both the literal as written, quotes included, and its value.
      return std::make_unique<StringNode>(token.pos, t_.get(), token.val, s);
    }
    default: break;
  }
  backup();
  return nullptr;
}

// Splits the name at dots and looks up the first part among the known variables. A token from the
// lexer has no dot, as the name ends there; operand() adds the fields later.
NodePtr Parser::useVar(size_t pos, const std::string& name) {
  std::vector<std::string> ident;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    ident.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  for (const auto& v : vars_) {
    if (v == ident[0]) return std::make_unique<VariableNode>(pos, t_.get(), std::move(ident));
  }
  errorf("undefined variable " + quote(ident[0]));
}

// Sets a flag and a value for each kind of number the literal can stand for without loss of
// meaning: "1e3" is a float and also the integer 1000, "1.5" is a float only, "-1.0" is no
// unsigned number.
NodePtr Parser::newNumber(size_t pos, const std::string& text, ItemType typ) {
  auto n = std::make_unique<NumberNode>(pos, t_.get(), text);
  auto simplifyComplex = [&] {
    // With a zero imaginary part the number is usable as a real one as well, and as an integer if
    // it is whole: "3+0i" also counts as 3.
    n->isFloat = n->imag == 0;
    if (n->isFloat) {
      n->float64 = n->real;
      n->isInt = std::abs(n->float64) < 9.3e18 && static_cast<double>(static_cast<std::int64_t>(n->float64)) == n->float64;
      if (n->isInt) n->int64 = static_cast<std::int64_t>(n->float64);
      // The bound lies just below 2^64, so the cast to unsigned is defined for every value that
      // passes it.
      n->isUint = n->float64 >= 0 && n->float64 < 1.8e19 &&
                  static_cast<double>(static_cast<std::uint64_t>(n->float64)) == n->float64;
      if (n->isUint) n->uint64 = static_cast<std::uint64_t>(n->float64);
    }
  };
  // A character constant is its code point in all three real kinds: 'a' is 97.
  if (typ == ItemType::CharConstant) {
    char32_t r = 0;
    std::string err;
    if (!unquoteChar(text, r, err)) errorf(err);
    n->int64 = static_cast<std::int64_t>(r);
    n->isInt = true;
    n->uint64 = static_cast<std::uint64_t>(r);
    n->isUint = true;
    n->float64 = static_cast<double>(r);
    n->isFloat = true;
    return n;
  }
  if (typ == ItemType::Complex) {
    if (!parseComplex(text, n->real, n->imag)) errorf("expected integer");
    n->isComplex = true;
    simplifyComplex();
    return n;
  }
  // Imaginary constants are complex unless they are zero.
  if (!text.empty() && text.back() == 'i') {
    double f;
    // On failure the text goes on to the integer and float attempts, which refuse the "i" too, and
    // ends as illegal syntax.
    if (parseFloat(std::string_view(text).substr(0, text.size() - 1), f)) {
      n->isComplex = true;
      n->real = 0;
      n->imag = f;
      simplifyComplex();
      return n;
    }
  }
  std::uint64_t u = 0;
  // Tried unsigned and signed, as each covers values the other lacks: 18446744073709551615 fits
  // only the first, -1 only the second.
  if (parseUint(text, u)) {
    n->isUint = true;
    n->uint64 = u;
  }
  std::int64_t i = 0;
  if (parseInt(text, i)) {
    n->isInt = true;
    n->int64 = i;
    if (i == 0) {
      n->isUint = true;  // -0
      // u is still 0 for "-0", because parseUint() refuses the sign and leaves its output alone.
      n->uint64 = u;
    }
  }
  if (n->isInt) {
    n->isFloat = true;
    // Large integers are rounded here: 9007199254740993 gives 9007199254740992, while int64 keeps
    // the exact value.
    n->float64 = static_cast<double>(n->int64);
  } else if (n->isUint) {
    n->isFloat = true;
    n->float64 = static_cast<double>(n->uint64);
  } else {
    double f;
    if (parseFloat(text, f)) {
      // Parsed as a float but looks like an integer: too large for one.
      if (text.find_first_of(".eEpP") == std::string::npos) errorf("integer overflow: " + text);
      n->isFloat = true;
      n->float64 = f;
      // Casting back and comparing shows whether the value is whole. The bound is below 2^63, so
      // the cast is defined.
      if (std::abs(f) < 9.2e18 && static_cast<double>(static_cast<std::int64_t>(f)) == f) {
        n->isInt = true;
        n->int64 = static_cast<std::int64_t>(f);
      }
      if (f >= 0 && f < 1.8e19 && static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
        n->isUint = true;
        n->uint64 = static_cast<std::uint64_t>(f);
      }
    }
  }
  if (!n->isInt && !n->isUint && !n->isFloat) errorf("illegal number syntax: " + quote(text));
  return n;
}

}  // namespace

Result<TreeSet> parse(const std::string& name, std::string_view text, const std::string& leftDelim,
                      const std::string& rightDelim, const FunctionCheck& hasFunction, unsigned mode) {
  TreeSet treeSet;
  // A copy of the text, since the lexer reads it through a view and the trees keep it for error
  // positions after this call is over.
  auto shared = std::make_shared<const std::string>(text);
  Lexer lex(*shared, leftDelim, rightDelim);
  auto tree = std::make_shared<Tree>(name);
  tree->parseName = name;
  tree->mode = mode;
  Shared sh{&lex, &treeSet, &hasFunction, shared};
  try {
    Parser p(tree, sh);
    p.parse();
  } catch (const ParseError& e) {
    return fail(e.msg);
  }
  return treeSet;
}

}  // namespace korvatine::tmpl::parse
