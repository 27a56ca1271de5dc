#pragma once
// A native subset of the CUE configuration language: parsing, evaluation
// (unification, disjunctions with defaults, closed definitions, references,
// comprehensions), source formatting, and decoding of a concrete value into
// the generic `Value`. Constructs outside the subset fail with
// "<file>:<line>:<col>: unsupported CUE construct: <what>".

#include <memory>
#include <string>
#include <string_view>

#include "lib/cue/ast.hpp"
#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::cue {

struct Node;
/// An evaluated value (internal representation, immutable, shared).
using NodePtr = std::shared_ptr<const Node>;

/// Parses `src`; errors read "<filename>:<line>:<col>: <what>".
Result<std::shared_ptr<const File>> Parse(std::string_view src, const std::string& filename);

/// The canonical layout of `src`, simplified (quoted labels that are plain
/// identifiers lose their quotes); comments stay.
Result<std::string> Format(std::string_view src, const std::string& filename);

/// The result of compiling a CUE text: an evaluated value, or the problem
/// that kept it from being one. Problems surface when the value is used.
class Instance {
 public:
  /// The problem found while compiling, or an empty Error.
  const Error& err() const { return err_; }

  /// The concrete data of the regular fields, in the order they were first
  /// declared. Definitions, hidden fields, optional fields and `let` are left
  /// out; defaults are taken. A value that is not concrete fails, naming
  /// its path and its place in the source.
  Result<Value> Decode() const;

  /// The value as CUE source in its final form: defaults taken, regular
  /// fields only.
  Result<std::string> Format() const;

  Instance() = default;
  Instance(Error err, NodePtr root, std::string filename)
      : err_(std::move(err)), root_(std::move(root)), filename_(std::move(filename)) {}

 private:
  Error err_;
  NodePtr root_;
  std::string filename_;
};

/// Compiles and evaluates `src`. The fields of `scope` (an object whose keys
/// are labels, for example "#values") are visible from the whole text, as
/// if declared around it; a label beginning with "#" is a closed definition.
Instance Compile(std::string_view src, const std::string& filename, const Value& scope = Value::object());

}  // namespace korvatine::cue
