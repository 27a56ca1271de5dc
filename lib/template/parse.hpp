#pragma once
// The parse tree of a template, as Go's text/template/parse builds it. The
// nodes are public so that callers can inspect a template without running it
// (for example, to find the top-level actions that call a given function).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::tmpl::parse {

enum class NodeType {
  Text, Action, Bool, Chain, Command, Dot, Else, End, Field, Identifier, If, List, Nil, Number, Pipe, Range,
  String, Template, Variable, With, Comment, Break, Continue,
};

class Tree;

/// A node of the tree. `position()` is the byte offset of the node in the template text.
class Node {
 public:
  Node(NodeType type, size_t pos, const Tree* tree) : type_(type), pos_(pos), tree_(tree) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type() const { return type_; }
  size_t position() const { return pos_; }
  const Tree* tree() const { return tree_; }
  /// The node written back as template text (Go's String).
  std::string string() const {
    std::string s;
    writeTo(s);
    return s;
  }
  virtual void writeTo(std::string& out) const = 0;

 private:
  NodeType type_;
  size_t pos_;
  const Tree* tree_;
};

using NodePtr = std::unique_ptr<Node>;

class ListNode : public Node {
 public:
  ListNode(size_t pos, const Tree* t) : Node(NodeType::List, pos, t) {}
  std::vector<NodePtr> nodes;
  void writeTo(std::string& out) const override;
};

class TextNode : public Node {
 public:
  TextNode(size_t pos, const Tree* t, std::string text) : Node(NodeType::Text, pos, t), text(std::move(text)) {}
  std::string text;
  void writeTo(std::string& out) const override { out += text; }
};

class CommentNode : public Node {
 public:
  CommentNode(size_t pos, const Tree* t, std::string text) : Node(NodeType::Comment, pos, t), text(std::move(text)) {}
  std::string text;
  void writeTo(std::string& out) const override { out += "{{" + text + "}}"; }
};

class VariableNode : public Node {
 public:
  VariableNode(size_t pos, const Tree* t, std::vector<std::string> ident)
      : Node(NodeType::Variable, pos, t), ident(std::move(ident)) {}
  /// "$x", then field names.
  std::vector<std::string> ident;
  void writeTo(std::string& out) const override;
};

class CommandNode : public Node {
 public:
  CommandNode(size_t pos, const Tree* t) : Node(NodeType::Command, pos, t) {}
  /// The first argument is the function, field or value; the rest its arguments.
  std::vector<NodePtr> args;
  void writeTo(std::string& out) const override;
};

class PipeNode : public Node {
 public:
  PipeNode(size_t pos, const Tree* t, int line) : Node(NodeType::Pipe, pos, t), line(line) {}
  int line;
  bool isAssign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
  void writeTo(std::string& out) const override;
};

class ActionNode : public Node {
 public:
  ActionNode(size_t pos, const Tree* t, int line, std::unique_ptr<PipeNode> pipe)
      : Node(NodeType::Action, pos, t), line(line), pipe(std::move(pipe)) {}
  int line;
  std::unique_ptr<PipeNode> pipe;
  void writeTo(std::string& out) const override;
};

class IdentifierNode : public Node {
 public:
  IdentifierNode(size_t pos, const Tree* t, std::string ident)
      : Node(NodeType::Identifier, pos, t), ident(std::move(ident)) {}
  std::string ident;
  void writeTo(std::string& out) const override { out += ident; }
};

class DotNode : public Node {
 public:
  DotNode(size_t pos, const Tree* t) : Node(NodeType::Dot, pos, t) {}
  void writeTo(std::string& out) const override { out += "."; }
};

class NilNode : public Node {
 public:
  NilNode(size_t pos, const Tree* t) : Node(NodeType::Nil, pos, t) {}
  void writeTo(std::string& out) const override { out += "nil"; }
};

class FieldNode : public Node {
 public:
  FieldNode(size_t pos, const Tree* t, std::vector<std::string> ident)
      : Node(NodeType::Field, pos, t), ident(std::move(ident)) {}
  /// Field names without their dots.
  std::vector<std::string> ident;
  void writeTo(std::string& out) const override;
};

class ChainNode : public Node {
 public:
  ChainNode(size_t pos, const Tree* t, NodePtr node) : Node(NodeType::Chain, pos, t), node(std::move(node)) {}
  NodePtr node;
  std::vector<std::string> field;
  void writeTo(std::string& out) const override;
};

class BoolNode : public Node {
 public:
  BoolNode(size_t pos, const Tree* t, bool v) : Node(NodeType::Bool, pos, t), value(v) {}
  bool value;
  void writeTo(std::string& out) const override { out += value ? "true" : "false"; }
};

class NumberNode : public Node {
 public:
  NumberNode(size_t pos, const Tree* t, std::string text) : Node(NodeType::Number, pos, t), text(std::move(text)) {}
  bool isInt = false, isUint = false, isFloat = false, isComplex = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  double real = 0, imag = 0;
  std::string text;
  void writeTo(std::string& out) const override { out += text; }
};

class StringNode : public Node {
 public:
  StringNode(size_t pos, const Tree* t, std::string quoted, std::string text)
      : Node(NodeType::String, pos, t), quoted(std::move(quoted)), text(std::move(text)) {}
  std::string quoted;  // as written, with quotes
  std::string text;    // unquoted
  void writeTo(std::string& out) const override { out += quoted; }
};

class EndNode : public Node {
 public:
  EndNode(size_t pos, const Tree* t) : Node(NodeType::End, pos, t) {}
  void writeTo(std::string& out) const override { out += "{{end}}"; }
};

class ElseNode : public Node {
 public:
  ElseNode(size_t pos, const Tree* t, int line) : Node(NodeType::Else, pos, t), line(line) {}
  int line;
  void writeTo(std::string& out) const override { out += "{{else}}"; }
};

/// `if`, `range` and `with`.
class BranchNode : public Node {
 public:
  BranchNode(NodeType type, size_t pos, const Tree* t, int line) : Node(type, pos, t), line(line) {}
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;  // may be null
  void writeTo(std::string& out) const override;
};

class BreakNode : public Node {
 public:
  BreakNode(size_t pos, const Tree* t, int line) : Node(NodeType::Break, pos, t), line(line) {}
  int line;
  void writeTo(std::string& out) const override { out += "{{break}}"; }
};

class ContinueNode : public Node {
 public:
  ContinueNode(size_t pos, const Tree* t, int line) : Node(NodeType::Continue, pos, t), line(line) {}
  int line;
  void writeTo(std::string& out) const override { out += "{{continue}}"; }
};

class TemplateNode : public Node {
 public:
  TemplateNode(size_t pos, const Tree* t, int line, std::string name, std::unique_ptr<PipeNode> pipe)
      : Node(NodeType::Template, pos, t), line(line), name(std::move(name)), pipe(std::move(pipe)) {}
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
  void writeTo(std::string& out) const override;
};

/// Parse modes.
enum Mode : unsigned {
  ParseComments = 1,  // keep comments as CommentNodes
  SkipFuncCheck = 2,  // do not check that functions are defined
};

/// One parsed template (the top level, or one `define` or `block`).
class Tree {
 public:
  explicit Tree(std::string name) : name(std::move(name)) {}
  std::string name;
  /// Name of the top-level template being parsed, for messages.
  std::string parseName;
  std::unique_ptr<ListNode> root;
  unsigned mode = 0;
  /// The whole template text (shared by the trees one parse made).
  std::shared_ptr<const std::string> text;

  /// Go's ErrorContext: "NAME:LINE:COL" (COL a zero-based byte offset) and the node's text, cut at 20 runes.
  std::pair<std::string, std::string> errorContext(const Node& n) const;
};

/// Go's IsEmptyTree: only space, comments and empty lists.
bool isEmptyTree(const Node* n);

/// Tells whether a function name is defined.
using FunctionCheck = std::function<bool(std::string_view)>;

using TreeSet = std::map<std::string, std::shared_ptr<Tree>>;

/// Parses `text` as template `name`; returns every tree it defines, keyed by name.
/// Errors read "template: NAME:LINE: message".
Result<TreeSet> parse(const std::string& name, std::string_view text, const std::string& leftDelim,
                      const std::string& rightDelim, const FunctionCheck& hasFunction, unsigned mode = 0);

}  // namespace korvatine::tmpl::parse
