// Printing CUE: the canonical layout of a source text (tabs, one
// declaration per line, comments kept) and evaluated values as source.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/cue/cue.hpp"
#include "lib/cue/internal.hpp"

namespace korvatine::cue {

// Turns CUE back into text in two ways that share the helpers for quoting and numbers. For a
// source text, Format parses it and a Printer walks the syntax tree while an index moves through
// the file's comment list, so a comment comes out ahead of the declaration it precedes or at the
// end of the line it trails. For an evaluated instance, printFields and printNode call each other
// down the node tree and settle disjunctions by their defaults. Both ways append to one string and
// pass the indent down as a count of tabs.
bool isPlainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$'; };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && c != '_' && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string quoteString(std::string_view s) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range below, so
  // UTF-8 sequences pass through unchanged; as signed chars they would be negative and be escaped
  // one by one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string pathLabel(const std::string& label) { return isPlainIdentifier(label) ? label : quoteString(label); }

// Tries one significant digit, then two, and so on until the text reads back as the same double;
// 17 digits are enough for any finite one. For 12.0 the first try gives 1e+01, which is 10, and
// the second gives 12, which matches.
std::string formatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[40];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, f);
    if (std::strtod(buf, nullptr) == f) break;
  }
  std::string s = buf;
  // Without a point or exponent the text would read back as an integer, so 12 becomes 12.0 while
  // 1e+21 stays as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

namespace {

// Joins the names of the set bits with bars: 20, which is kString plus kInt, gives "int | string".
// The full set is tested first because it has its own spelling, and int and float together
// collapse into number.
std::string basicName(unsigned k) {
  if (k == kAll) return "_";
  std::string out;
  auto add = [&](const char* n) { out += (out.empty() ? "" : " | ") + std::string(n); };
  if (k & kNull) add("null");
  if (k & kBool) add("bool");
  if ((k & (kInt | kFloat)) == (kInt | kFloat)) add("number");
  else if (k & kInt) add("int");
  else if (k & kFloat) add("float");
  if (k & kString) add("string");
  if (k & kStruct) add("{...}");
  if (k & kList) add("[...]");
  return out;
}

}  // namespace

// Builds the text by recursion on one line. Optional fields are shown with their question mark
// here, whereas printFields leaves them out.
std::string describeNode(const Node& n) {
  switch (n.type) {
    case Node::Bottom: return "_|_";
    case Node::Basic: return basicName(n.kinds);
    case Node::Null: return "null";
    case Node::Bool: return n.b ? "true" : "false";
    case Node::Int: return std::to_string(n.i);
    case Node::Float: return formatFloat(n.f);
    case Node::String: return quoteString(n.s);
    case Node::Struct: {
      std::string out = "{";
      for (size_t k = 0; k < n.fields.size(); ++k) {
        if (k) out += ", ";
        // The length is tested between fields and on this level's own buffer, so the cut falls at
        // a field boundary and a nested value can still carry the text past 200 characters.
        if (out.size() > 200) return out + "...}";
        out += pathLabel(n.fields[k].label) + (n.fields[k].optional ? "?: " : ": ") +
               describeNode(*n.fields[k].value);
      }
      return out + "}";
    }
    case Node::List:
    case Node::Disj: {
      bool list = n.type == Node::List;
      std::string out = list ? "[" : "";
      for (size_t k = 0; k < n.elems.size(); ++k) {
        if (k) out += list ? ", " : " | ";
        if (out.size() > 200) return out + (list ? "...]" : "...");
        // For a disjunction, defaults runs parallel to elems, so the same index serves both; a
        // list must not reach this lookup.
        if (!list && n.defaults[k]) out += "*";
        out += describeNode(*n.elems[k]);
      }
      return list ? out + "]" : out;
    }
  }
  return "_";
}

namespace {

// --- values ---

void printNode(const NodePtr& node, int indent, std::string& out);

// Writes whole lines, indent and line feed included, but no braces. That lets Instance::Format
// print a top-level struct as bare fields and printNode wrap the same output in braces.
void printFields(const Node& n, int indent, std::string& out) {
  for (const auto& f : n.fields) {
    if (f.optional) continue;
    out.append(indent, '\t');
    out += pathLabel(f.label) + ": ";
    printNode(f.value, indent, out);
    out += "\n";
  }
}

// Starts at the current column and ends without a line feed; the caller supplies both. The indent
// is that of the line on which the value begins, so closing brackets line up with it.
void printNode(const NodePtr& node, int indent, std::string& out) {
  // A disjunction with exactly one default is replaced by it here. One without stays a Disj node
  // and falls to the last case, which prints its alternatives.
  NodePtr n = defaultOf(node);
  switch (n->type) {
    case Node::Bottom: {
      std::string msg = n->s;
      // The message follows as a line comment, so a line feed inside it would turn the rest of the
      // message into source.
      for (char& c : msg)
        if (c == '\n') c = ' ';
      out += "_|_ // " + msg;
      return;
    }
    case Node::Struct: {
      bool any = false;
      // A struct whose fields are all optional has nothing to print and must take the short form
      // as well, or it would come out as braces around no lines.
      for (const auto& f : n->fields) any = any || !f.optional;
      if (!any) {
        out += "{}";
        return;
      }
      out += "{\n";
      printFields(*n, indent + 1, out);
      out.append(indent, '\t');
      out += "}";
      return;
    }
    case Node::List: {
      // Scalars and types share one line, as in [1, 2]. A struct, a list or an error among the
      // elements puts each element on its own line, since those may need several lines or carry a
      // message.
      bool simple = true;
      for (const auto& e : n->elems) {
        NodePtr d = defaultOf(e);
        simple = simple && d->type != Node::Struct && d->type != Node::List && d->type != Node::Bottom;
      }
      if (simple) {
        out += describeNode(*n);
        return;
      }
      out += "[\n";
      for (const auto& e : n->elems) {
        out.append(indent + 1, '\t');
        printNode(e, indent + 1, out);
        out += ",\n";
      }
      out.append(indent, '\t');
      out += "]";
      return;
    }
    default: out += describeNode(*n);
  }
}

// --- source ---

class Printer {
 public:
  // Only a reference is kept, so the File must outlive the printer.
  explicit Printer(const File& f) : file_(f) {}

  std::string print() {
    if (!file_.package.empty()) {
      emitLeading(file_.packagePos.line, 0);
      out_ += "package " + file_.package;
      finishLine(file_.packagePos.line);
    }
    printDecls(file_.body, 0);
    // The limit lies beyond any real line, which flushes the comments that follow the last
    // declaration.
    emitLeading(INT32_MAX, 0);
    return out_;
  }

 private:
  // Prints the pending comments that lie strictly above the given line and moves next_ past them,
  // so none is printed twice. One on the line itself is left for finishLine. This relies on the
  // comments being in source order, as the lexer collects them.
  void emitLeading(int line, int indent) {
    while (next_ < file_.comments.size() && file_.comments[next_].pos.line < line) {
      const Comment& c = file_.comments[next_++];
      separate(c.pos.line);
      out_.append(indent, '\t');
      out_ += c.text + "\n";
      // Recording the comment's own line lets separate see whether the next item directly follows
      // the comment or had a gap.
      last_ = c.pos.line;
    }
  }

  // Ends the output line of source line `line`: its trailing comment, if
  // any, then a line feed.
  void finishLine(int line) {
    if (next_ < file_.comments.size() && file_.comments[next_].pos.line == line) {
      out_ += " " + file_.comments[next_++].text;
    }
    out_ += "\n";
    last_ = line;
  }

  // Keeps one empty line where the source had at least one.
  void separate(int line) {
    if (last_ > 0 && line > last_ + 1 && !out_.empty() && out_.back() == '\n' &&
        !(out_.size() >= 2 && out_[out_.size() - 2] == '{') && !(out_.size() >= 2 && out_[out_.size() - 2] == '['))
      out_ += "\n";
  }

  void printDecls(const StructLit& s, int indent) {
    for (const auto& d : s.decls) {
      emitLeading(d.pos.line, indent);
      separate(d.pos.line);
      out_.append(indent, '\t');
      printDecl(d, indent);
      // A declaration may span several lines, so its last line decides which trailing comment
      // belongs to it.
      finishLine(d.endLine);
    }
  }

  void printDecl(const Decl& d, int indent) {
    switch (d.kind) {
      case Decl::Field:
        // Chained labels such as a: b?: 1 stay on one line, each with its own optional mark.
        for (const auto& l : d.labels) {
          printLabel(l, indent);
          out_ += l.optional ? "?: " : ": ";
        }
        printExpr(*d.value, indent);
        return;
      case Decl::Embed: printExpr(*d.value, indent); return;
      case Decl::Let:
        out_ += "let " + d.letName + " = ";
        printExpr(*d.value, indent);
        return;
      case Decl::Comprehension: printComprehension(*d.comprehension, indent); return;
    }
  }

  void printLabel(const Label& l, int indent) {
    switch (l.kind) {
      case Label::Ident: out_ += l.name; return;
      // Quotes that are not needed are dropped, so "foo" becomes foo while "foo-bar" keeps them.
      case Label::String: out_ += isPlainIdentifier(l.name) ? l.name : quoteString(l.name); return;
      case Label::Dynamic:
        // An interpolated string label already has its quotes. For other expressions the parser
        // removed the Paren node when it made the label, so the parentheses are put back here.
        if (l.expr->kind == Expr::String) {
          printExpr(*l.expr, indent);
        } else {
          out_ += "(";
          printExpr(*l.expr, indent);
          out_ += ")";
        }
        return;
    }
  }

  void printComprehension(const Comprehension& c, int indent) {
    for (const auto& cl : c.clauses) {
      switch (cl.kind) {
        case Clause::For:
          out_ += "for " + (cl.key.empty() ? "" : cl.key + ", ") + cl.value + " in ";
          break;
        case Clause::If: out_ += "if "; break;
        case Clause::Let: out_ += "let " + cl.key + " = "; break;
      }
      printExpr(*cl.expr, indent);
      out_ += " ";
    }
    printStruct(*c.body, indent);
  }

  void printStruct(const StructLit& s, int indent) {
    // A struct without declarations may still hold comments, and the short form would push them
    // out of the braces.
    bool commentsInside = next_ < file_.comments.size() && file_.comments[next_].pos.line < s.endLine;
    if (s.decls.empty() && !commentsInside) {
      out_ += "{}";
      return;
    }
    out_ += "{";
    // Closing the line at the opening brace keeps a comment written behind it there; the later
    // emitLeading call places those that stand between the last declaration and the closing brace.
    finishLine(s.pos.line);
    printDecls(s, indent + 1);
    emitLeading(s.endLine, indent + 1);
    out_.append(indent, '\t');
    out_ += "}";
  }

  static bool isComposite(const Expr& e) {
    return (e.kind == Expr::Struct && !e.structLit->decls.empty()) || (e.kind == Expr::List && !e.elems.empty());
  }

  void printList(const Expr& e, int indent) {
    bool multi = false;
    // One element that is a comprehension, is a non-empty struct or list, or starts on another
    // line than the bracket opens up the whole list. The comprehension test has to come before the
    // dereference, because such an element has no value.
    for (const auto& el : e.elems)
      multi = multi || el.comprehension || isComposite(*el.value) || el.pos.line != e.pos.line;
    if (!multi) {
      out_ += "[";
      for (size_t k = 0; k < e.elems.size(); ++k) {
        if (k) out_ += ", ";
        printExpr(*e.elems[k].value, indent);
      }
      out_ += "]";
      return;
    }
    out_ += "[";
    finishLine(e.pos.line);
    for (const auto& el : e.elems) {
      emitLeading(el.pos.line, indent + 1);
      separate(el.pos.line);
      out_.append(indent + 1, '\t');
      if (el.comprehension) printComprehension(*el.comprehension, indent + 1);
      else printExpr(*el.value, indent + 1);
      out_ += ",";
      finishLine(el.endLine);
    }
    out_.append(indent, '\t');
    out_ += "]";
  }

  void printString(const Expr& e, int indent) {
    auto escapeText = [](std::string_view s, bool multiline) {
      std::string q = quoteString(s);
      q = q.substr(1, q.size() - 2);
      if (!multiline) return q;
      // In a multi-line string, line ends stay as they are.
      std::string out;
      // Escapes are taken as pairs so that an escaped backslash followed by the letter n is not
      // mistaken for a line feed: the two backslashes are copied together and the n then stands
      // alone.
      for (size_t k = 0; k < q.size(); ++k) {
        if (q[k] != '\\' || k + 1 >= q.size()) {
          out += q[k];
          continue;
        }
        if (q[k + 1] == 'n') out += '\n';
        else out += q.substr(k, 2);
        ++k;
      }
      return out;
    };
    std::string body;
    auto addExpr = [&](const Expr& x) {
      Printer sub(file_);
      // Starting past the last comment keeps the nested printer from pulling comments into the
      // string; they stay pending for the outer one.
      sub.next_ = file_.comments.size();
      sub.printExpr(x, 0);
      body += "\\(" + sub.out_ + ")";
    };
    if (e.interpolated) {
      for (const auto& p : e.parts) {
        if (p.expr) addExpr(*p.expr);
        else body += escapeText(p.text, e.multiline);
      }
    } else {
      body = escapeText(e.text, e.multiline);
    }
    if (!e.multiline) {
      out_ += "\"" + body + "\"";
      return;
    }
    // Content lines and closing quotes get the same indent, which the parser strips again using
    // the closing quotes as the measure. Empty lines stay bare, as the parser accepts them without
    // the indent.
    std::string pad(indent + 1, '\t');
    out_ += "\"\"\"\n";
    size_t start = 0;
    for (;;) {
      size_t nl = body.find('\n', start);
      std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty()) out_ += pad + line;
      out_ += "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    out_ += pad + "\"\"\"";
  }

  void printExpr(const Expr& e, int indent) {
    switch (e.kind) {
      case Expr::Null: out_ += "null"; return;
      case Expr::Bool: out_ += e.boolValue ? "true" : "false"; return;
      case Expr::Int:
      // The source spelling is kept, so 0x1F and 1_000 are not rewritten.
      case Expr::Float: out_ += e.text; return;
      case Expr::String: printString(e, indent); return;
      case Expr::Top: out_ += "_"; return;
      case Expr::Ident: out_ += e.text; return;
      case Expr::Selector:
        // A number before the dot would read as a fraction.
        if (e.x->kind == Expr::Int || e.x->kind == Expr::Float) {
          out_ += "(";
          printExpr(*e.x, indent);
          out_ += ")";
        } else {
          printExpr(*e.x, indent);
        }
        out_ += "." + e.text;
        return;
      case Expr::Index:
        printExpr(*e.x, indent);
        out_ += "[";
        printExpr(*e.y, indent);
        out_ += "]";
        return;
      case Expr::Unary:
        out_ += e.text;
        printExpr(*e.x, indent);
        return;
      // No parentheses have to be worked out from precedence, because those of the source are
      // Paren nodes of their own.
      case Expr::Binary:
        printExpr(*e.x, indent);
        out_ += " " + e.text + " ";
        printExpr(*e.y, indent);
        return;
      case Expr::Disjunction:
        for (size_t k = 0; k < e.alts.size(); ++k) {
          if (k) out_ += " | ";
          if (e.defaults[k]) out_ += "*";
          printExpr(*e.alts[k], indent);
        }
        return;
      case Expr::Struct: printStruct(*e.structLit, indent); return;
      case Expr::List: printList(e, indent); return;
      case Expr::Paren:
        out_ += "(";
        printExpr(*e.x, indent);
        out_ += ")";
        return;
    }
  }

  const File& file_;
  std::string out_;
  // Index of the first comment not yet printed.
  size_t next_ = 0;
  // Source line that the last finished output line came from; 0 until something is printed, which
  // suppresses a leading gap.
  int last_ = 0;
};

}  // namespace

Result<std::string> Format(std::string_view src, const std::string& filename) {
  auto file = Parse(src, filename);
  if (!file) return fail(file.error());
  return Printer(**file).print();
}

// A stored error comes first, then a missing root. The default is taken before the type is tested,
// so a disjunction whose default is a struct also prints as bare fields.
Result<std::string> Instance::Format() const {
  if (!err_.empty()) return fail(err_);
  if (!root_) return fail("no value");
  NodePtr n = defaultOf(root_);
  std::string out;
  if (n->type == Node::Struct) {
    printFields(*n, 0, out);
    return out;
  }
  printNode(n, 0, out);
  return out + "\n";
}

}  // namespace korvatine::cue
