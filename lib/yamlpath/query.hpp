#pragma once
// JSONPath-like queries over YAML documents, the addressing of the
// path-query edit engine:
//
//   $                         the document root
//   .name  ['name']  ["name"] .'name'   a mapping's value under that key
//   .*  [*]                   every value of a mapping, every item of a sequence
//   [0]  [-1]                 a sequence item, counted from the end when negative
//   [0,2]  ['a','b']          unions
//   [1:3]  [::2]              slices (start:end:step)
//   ..name  ..*  ..[0]        the selector applied to a node and every node below it
//   [?(@.name == 'app')]      the items (or mapping values) for which the filter holds
//
// Filters compare with == != < <= > >= and =~ /regular expression/, combine
// with && || ! and parentheses, and refer to the current node with @ and to
// the document root with $; a path alone tests that something is there.
// Numbers compare as numbers when both sides read as numbers, other scalars
// by their text.
//
//   auto q = yamlpath::Query::Compile("$.spec.containers[?(@.name == 'app')].image");
//   for (const yaml::Node* n : q->Find(doc.root)) ...

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::yamlpath {

class Query {
 public:
  /// Compiles `text`; a malformed query is an error naming the position.
  static Result<Query> Compile(std::string_view text);

  /// The nodes the query matches in the document whose root is `root`, each
  /// once, in the order the query reaches them. Aliases are followed when a
  /// selector steps below them.
  std::vector<const yaml::Node*> Find(const yaml::Node& root) const;

  const std::string& String() const { return text_; }

  struct Program;

 private:
  std::string text_;
  std::shared_ptr<const Program> program_;
};

}  // namespace korvatine::yamlpath
