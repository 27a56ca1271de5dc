#pragma once
// Checking an edit before it is written: the parse of the new text must hold
// the documents of the old one with exactly the intended changes, so that an
// edit that lands on the wrong bytes fails instead of corrupting a file.
//
//   yamlpath::Changes changes;
//   changes.Replace(tagNode, "1.2.3");
//   if (auto st = yamlpath::Verify(oldDocs, newDocs, changes); !st) ...  // file left alone

#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/edit.hpp"

namespace korvatine::yamlpath {

/// What edits make of nodes of the old documents.
class Changes {
 public:
  /// `node` becomes a scalar holding `value`.
  void Replace(const yaml::Node* node, std::string value);
  /// The sequence `sequence` gains a last item, a scalar holding `value`.
  void Append(const yaml::Node* sequence, std::string value);
  /// `value` is added to the mapping `mapping`, or to the document whose
  /// root `root` is (null or empty) when `mapping` is null.
  void Add(const yaml::Node* mapping, const yaml::Node* root, NewValue value);
  bool empty() const { return changes_.empty(); }

  struct Change {
    enum class Kind { Replace, Append, Add } kind = Kind::Replace;
    std::string value;
    NewValue add;
  };
  const std::map<const yaml::Node*, Change>& all() const { return changes_; }

 private:
  std::map<const yaml::Node*, Change> changes_;
};

/// Whether `after` holds the documents `before` with only `changes` made:
/// the same documents, kinds, scalar texts (plain numbers, booleans and nulls
/// kept plain), tags,
/// anchors, aliases and key order everywhere else. Comments and layout are
/// not compared.
Status Verify(const std::vector<yaml::Document>& before, const std::vector<yaml::Document>& after,
              const Changes& changes);

}  // namespace korvatine::yamlpath
