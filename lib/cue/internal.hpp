#pragma once
// Shared by the parser, the evaluator and the formatter of lib/cue.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cue/ast.hpp"

namespace korvatine::cue {

/// Thrown inside the parser; Parse turns it into an error value.
struct ParseError {
  Pos pos;
  std::string what;
};

/// Offsets at which each line of `src` begins.
std::vector<size_t> lineStarts(std::string_view src);
/// The line and column of `offset`.
Pos positionOf(const std::vector<size_t>& starts, size_t offset);
/// "<filename>:<line>:<col>: <what>".
std::string positioned(const std::string& filename, Pos p, const std::string& what);

/// Kinds of values, as a bit set (a type such as `number` is INT|FLOAT).
enum Kind : unsigned {
  kNull = 1,
  kBool = 2,
  kInt = 4,
  kFloat = 8,
  kString = 16,
  kStruct = 32,
  kList = 64,
  kAll = 127,
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

/// A field of an evaluated struct.
struct NodeField {
  std::string label;
  bool optional = false;
  NodePtr value;
};

/// An evaluated value.
struct Node {
  enum Type {
    Bottom,  ///< an error (or, when incomplete, a value not known yet)
    Basic,   ///< a type: a set of kinds (all kinds: `_`)
    Null,
    Bool,
    Int,
    Float,
    String,
    Struct,
    List,
    Disj,
  } type = Basic;
  Pos pos;
  unsigned kinds = kAll;  ///< Basic
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;  ///< String; Bottom: the message
  bool incomplete = false;   ///< Bottom: not an error yet, only not concrete
  bool unsupported = false;  ///< Bottom: a construct outside the subset; the message stands alone
  bool closed = false;       ///< Struct
  std::vector<NodeField> fields;  ///< Struct, in order
  std::vector<NodePtr> elems;     ///< List; Disj: the alternatives
  std::vector<bool> defaults;     ///< Disj: which alternatives are defaults
};

/// The default of a disjunction when it has exactly one; the value otherwise.
NodePtr defaultOf(const NodePtr& n);
/// Whether the value is data (no type, disjunction or error anywhere inside).
bool isConcreteScalar(const Node& n);
/// A label as written in a path: plain when it is an identifier, quoted otherwise.
std::string pathLabel(const std::string& label);
/// The value as CUE source, on one line, for messages.
std::string describeNode(const Node& n);
/// A float in CUE's form: the shortest text that reads back the same, with
/// a decimal point or exponent.
std::string formatFloat(double f);
/// A string literal with escapes.
std::string quoteString(std::string_view s);
/// Whether `s` is a plain identifier (not "_", not starting with "#" or "_").
bool isPlainIdentifier(std::string_view s);

}  // namespace korvatine::cue
