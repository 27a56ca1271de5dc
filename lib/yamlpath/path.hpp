#pragma once
// "$"-rooted paths into a YAML document body, the addressing of the default
// edit engine:
//
//   $                 the body itself
//   .name             the value under key "name" of a mapping
//   .'a.b'            a key holding reserved characters ("\'" for a quote)
//   [2]               the third item of a sequence
//   [*]               every item of a sequence
//   ..name            the values under key "name" at any depth
//
//   auto path = yamlpath::Path::Compile("$.spec.containers[*].image");
//   auto found = path->Find(doc.root);   // Result<Selection>
//
// A "[*]" that is not the last step wraps its matches in one list level, a
// ".." step in one flat list (whatever follows it); an item whose remaining
// steps find nothing is kept as an empty selection, so callers can count
// the missing matches.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::yamlpath {

/// What a path selected.
struct Selection {
  enum class Kind { None, Node, List };
  Kind kind = Kind::None;
  /// The node, for Kind::Node.
  const yaml::Node* node = nullptr;
  /// The selections of every item, for Kind::List.
  std::vector<Selection> items;

  bool empty() const { return kind == Kind::None; }
  static Selection Of(const yaml::Node* n) { return Selection{Kind::Node, n, {}}; }
};

class Path {
 public:
  /// One step of a path.
  struct Step {
    enum class Kind { Key, Index, AllItems, Recursive };
    Kind kind = Kind::Key;
    std::string name;  ///< Key and Recursive: the key
    size_t index = 0;  ///< Index
  };

  /// Compiles `text`; a malformed path is an error naming it.
  static Result<Path> Compile(std::string_view text);

  /// What the path selects in `body`. A key step on a scalar or sequence,
  /// an index step on anything but a sequence, and "[*]" on anything but a
  /// sequence are errors; a key that is absent, an index past the end or any
  /// step under a null value select nothing. Aliases are followed into the
  /// node they stand for when a step continues below them.
  Result<Selection> Find(const yaml::Node& body) const;

  const std::string& String() const { return text_; }
  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::string text_;
  std::vector<Step> steps_;
};

}  // namespace korvatine::yamlpath
