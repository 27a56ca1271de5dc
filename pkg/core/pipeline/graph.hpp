#pragma once
// The dependency graph of a pipeline's sources, conditions and targets, and
// its text forms (Graphviz dot and Mermaid).
//
// Vertices are named category "#" id (source#default, condition#check,
// target#update); the extra vertex "root" starts every walk and is the
// parent of every resource. An edge a -> b says that b waits for a. Edges
// come from `dependson` entries, from a condition's or target's `sourceid`,
// from every condition to every target (unless the target disables
// conditions) and from run-time template references in a resource's
// configuration.

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/dag/dag.hpp"
#include "lib/errors/errors.hpp"

namespace korvatine::core::pipeline {

/// Every unresolvable dependency wraps this.
inline const Error ErrNotValidDependsOn("no valid depends_on value");
/// A dependency that would close a loop.
inline const Error ErrDependsOnLoopDetected("dependency loop detected");

/// A dependency on a resource that is not in the pipeline: the text is `msg`,
/// and it wraps ErrNotValidDependsOn.
Error unresolvableDependencyError(std::string msg);

/// One dependency of a resource.
struct Dependency {
  /// Vertex identifier of the resource depended on.
  std::string ID;
  /// "and" or "or"; anything else counts for nothing when deciding skips.
  std::string Operator;
  /// Where it was declared, for messages; empty for implicit ones.
  std::string From;

  bool operator==(const Dependency&) const = default;
};

/// The value of a vertex.
struct Node {
  std::string ID;
  /// "source", "condition", "target"; "dummy" for the root.
  std::string Category;
  std::vector<Dependency> DependsOn;
  /// The target's `dependsonchange`.
  bool DependsOnChange = false;
  /// The resource's mark once it ran; empty before.
  std::string Result;
  /// The target changed something.
  bool Changed = false;
};

using ResourceGraph = dag::Graph<Node>;

/// What the graph needs to know of one resource.
struct GraphEntry {
  std::string name;
  std::string kind;
  std::vector<std::string> dependsOn;
  /// Conditions and targets: the source whose value they receive.
  std::string sourceID;
  /// Targets: do not wait for every condition.
  bool disableConditions = false;
  /// Targets: dependencies on targets hold only when those changed something.
  bool dependsOnChange = false;
  /// The strings of the configuration that hold "{{", as the resource takes
  /// them (not as YAML writes them), each searched for template references
  /// on its own.
  std::vector<std::string> templateTexts;

  bool operator==(const GraphEntry&) const = default;
};

/// The resources of a pipeline by category, each map keyed by resource id.
struct GraphInput {
  std::map<std::string, GraphEntry> sources;
  std::map<std::string, GraphEntry> conditions;
  std::map<std::string, GraphEntry> targets;

  bool operator==(const GraphInput&) const = default;
};

/// Builds the graph: the root, one vertex per resource with its declared and
/// implicit dependencies, then the edges. Fails for a dependency on an
/// undeclared resource (ErrNotValidDependsOn), a loop
/// (ErrDependsOnLoopDetected) and a template that does not parse.
Result<ResourceGraph> buildResourceGraph(const GraphInput& input);

/// The graph as "dot" or "mermaid" text, reduced transitively.
Result<std::string> writeGraph(const GraphInput& input, std::string_view flavor);
/// The same for the graph `buildResourceGraph(input)` gave.
Result<std::string> writeGraph(const GraphInput& input, const ResourceGraph& graph, std::string_view flavor);
/// Nothing for "dot" and "mermaid", else "unsupported graph flavor: %s".
Status supportedGraphFlavor(std::string_view flavor);

/// Nothing for "dot" and "mermaid" (exactly), else
/// "invalid graph flavor %q: must be 'dot' or 'mermaid'".
Status ValidateGraphFlavor(std::string_view flavor);

/// The run-time template references of a configuration text: a dependency
/// for every top-level `source`, `condition` or `target` call, and for
/// `pipeline` calls whose path names a resource ("Sources.x.Output").
/// A text that does not parse as a whole is data left by the rendering (a
/// literal "{{", crawled text): only its actions that parse on their own
/// count, and nothing fails.
Result<std::vector<Dependency>> ExtractDepsFromTemplate(std::string_view text);

/// A `dependson` entry [category "#"] id [":" operator] as (id, operator, category).
std::tuple<std::string, std::string, std::string> parseDependsOnValue(std::string_view entry);
/// The vertex a `pipeline` template path depends on, if any.
std::pair<std::string, bool> pipelineQueryDependency(std::string_view query);
/// "known %ss: a, b" or "no %s is defined in this pipeline".
std::string knownResources(const ResourceGraph& graph, const std::string& category);
/// Adds the vertex of one resource (with its parsed `dependson` entries and
/// then `extra`) and the edge from the root.
Status addResourceToDag(ResourceGraph& graph, const std::string& id, const std::string& category,
                        const std::vector<std::string>& dependsOn, bool dependsOnChange,
                        const std::vector<Dependency>& extra);
/// Adds the edges from every dependency of a resource to it.
Status handleResourceDependencies(ResourceGraph& graph, const std::string& id, const std::string& category);

}  // namespace korvatine::core::pipeline
