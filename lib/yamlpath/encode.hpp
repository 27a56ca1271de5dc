#pragma once
// Writing parsed documents out again, with new texts for some scalars: every
// node keeps its comments (above it, after it on its line, and at the foot of
// its block), its quoting style, anchor and tag; blank lines between entries
// stay; the layout around them is the writer's (block collections indented by
// the chosen step, flow collections on one line, no document-end markers).
//
//   yamlpath::Edits edits{{tagNode, {"1.2.3", std::nullopt}}};
//   std::string text = yamlpath::Encode(source, docs, edits);

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/yaml/yaml.hpp"

namespace korvatine::yamlpath {

/// A new text for one scalar (or alias, which then becomes a scalar).
struct ScalarEdit {
  std::string value;
  /// The node's new line comment; "# " is put before it unless it begins with "#".
  std::optional<std::string> comment;
};
using Edits = std::map<const yaml::Node*, ScalarEdit>;

struct EncodeOptions {
  int indent = 2;  ///< columns per nesting level
};

/// The documents `docs` (a parse of `source`) written again in order, the
/// first without a document-start line and every further one after "---".
std::string Encode(std::string_view source, const std::vector<yaml::Document>& docs, const Edits& edits = {},
                   const EncodeOptions& options = {});

}  // namespace korvatine::yamlpath
