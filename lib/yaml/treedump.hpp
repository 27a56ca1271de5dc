/*
 * Appends each tree depth first, writing children inside the parentheses of their node, so nesting
 * shows in the text as well as the fields.
 */
#pragma once
// Every field of parsed node trees as one text, so that two parses can be
// compared whole (tests and fuzzing).

#include <string>
#include <vector>

#include "lib/yaml/yaml.hpp"

namespace korvatine::yaml {

inline void dumpNode(const Node& n, std::string& out) {
  // The size goes before the value because a value may itself hold commas or parentheses: "a,b" is
  // written as "3:a,b".
  out += "(" + std::to_string(static_cast<int>(n.kind)) + "," + std::to_string(static_cast<int>(n.style)) + "," +
         std::to_string(n.value.size()) + ":" + n.value + "," + n.tag + "," + n.anchor + "," + std::to_string(n.start) +
         "-" + std::to_string(n.end) + "," + std::to_string(n.valueStart) + "-" + std::to_string(n.valueEnd) + "," +
         std::to_string(n.line) + ":" + std::to_string(n.column) + "," + (n.summary ? "s" : "") +
         std::to_string(n.digest);
  for (const auto& item : n.items) dumpNode(item, out);
  for (const auto& p : n.pairs) {
    out += "{";
    dumpNode(p.key, out);
    dumpNode(p.value, out);
    out += "}";
  }
  out += ")";
}

inline std::string DumpTrees(const Result<std::vector<Document>>& docs) {
  // A failed parse gives its message as the text, so two failures can be compared like two trees.
  if (!docs) return "error: " + docs.error().message();
  std::string out;
  for (const auto& d : *docs) {
    out += "doc " + std::to_string(d.start) + "-" + std::to_string(d.end) + (d.explicitStart ? " ---" : "") + "\n";
    dumpNode(d.root, out);
    out += "\n";
  }
  return out;
}

}  // namespace korvatine::yaml
