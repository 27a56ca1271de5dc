#pragma once
// The three generations of the "sift" selector language over a node tree.
//
// First and second generation: dotted keys, a leading "." optional, "\." for
// a dot inside a key, ".[n]" for an element, ".[*]" for every element of a
// list or value of a map, ".-" for the key names of a map; "" or "." is the
// whole document. The first generation skips branches that miss and fails
// only when nothing matches ("could not find value: ..." for one value,
// "could not find multiple value: ..." for all); its put creates missing map
// keys. The second fails on any missing key ("property not found: ...").
//
// Third generation: steps joined by ".", each a name or `get("any key")`,
// optionally followed by "[n]" or "[*]" (which may also stand first):
// `get("dependencies").get("serde").version`, `versions[*].v`, `[0].name`.
// A missing key fails with "map key not found: ...".

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/query/node.hpp"

namespace korvatine::query {

/// One step of a selector.
struct Step {
  enum class Type { Key, Index, All, Keys };
  Type type = Type::Key;
  std::string key;
  long long index = 0;
};

/// First- and second-generation selector syntax.
Result<std::vector<Step>> ParseV1(std::string_view selector);
/// Third-generation selector syntax.
Result<std::vector<Step>> ParseV3(std::string_view selector);

/// First generation, one value: the first match.
Result<NodePtr> Select(const NodePtr& root, std::string_view selector);
/// First generation, every match in document order.
Result<std::vector<NodePtr>> SelectMultiple(const NodePtr& root, std::string_view selector);
/// First generation: sets the string `value` at every node the selector
/// names, creating missing map keys (and maps on the way).
Status Put(const NodePtr& root, std::string_view selector, const std::string& value);

/// Second generation: every match; a missing key or index is an error.
Result<std::vector<NodePtr>> SelectV2(const NodePtr& root, std::string_view selector);
/// Second generation: sets `value` at every match; nothing is created.
Status PutV2(const NodePtr& root, std::string_view selector, const std::string& value);

/// Third generation: every match; a missing key or index is an error.
Result<std::vector<NodePtr>> QueryV3(const NodePtr& root, std::string_view selector);
/// Third generation: sets `value` at every match in place; nothing is created.
Status ModifyV3(const NodePtr& root, std::string_view selector, const std::string& value);

}  // namespace korvatine::query
