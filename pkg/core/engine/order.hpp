#pragma once
// The run order of pipelines: every pipeline after the documents it names in
// its top-level `dependson` and after the lower-ranked tracks of its rollout
// gate; among pipelines that become ready together, the one loaded first.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::core::engine {

/// What ordering knows of one pipeline.
struct manifestNode {
  /// The manifest identifier the loader gave the document (never empty).
  std::string id;
  /// The document's top-level `id`; empty when it declares none.
  std::string groupID;
  /// The pipeline name.
  std::string name;
  /// The document's `dependson`, each entry once.
  std::vector<std::string> dependsOn;
};

/// What ordering knows of a pipeline's gate.
struct gateRank {
  bool present = false;
  std::string key;
  int rank = 0;
  bool noWait = false;
};

/// "manifest %q (id %q)" or "manifest id %q", labelled by the group id when
/// there is one, else the manifest identifier.
std::string describeManifestNode(const std::string& id, const std::string& groupID, const std::string& name,
                                 const std::vector<std::string>& dependsOn);

/// `dependson` entries with duplicates removed, first occurrence kept.
std::vector<std::string> uniqueDependencies(const std::vector<std::string>& dependsOn);

/// Adds an edge from every gated pipeline to each pipeline of the same gate
/// key with a higher rank, unless that one's track does not wait.
void addGateDependencies(const std::vector<gateRank>& gates, std::vector<std::vector<size_t>>& dependents,
                         std::vector<int>& inDegree);

/// The indexes of `nodes` in run order (levels of Kahn's algorithm, each
/// level in ascending index order). Fails for a dependency on an unknown or
/// on the document's own id, and for cycles.
Result<std::vector<size_t>> orderManifestNodes(const std::vector<manifestNode>& nodes,
                                               const std::vector<gateRank>& gates);

}  // namespace korvatine::core::engine
