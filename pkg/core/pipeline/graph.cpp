/*
 * Turns the sources, conditions and targets of a pipeline into a dependency graph and prints it as
 * Graphviz dot or Mermaid text. Building takes two passes: every resource first becomes a vertex
 * below an artificial root, then its recorded dependencies become edges, because an edge needs
 * both ends to exist. Dependencies come from declared entries, from references inside template
 * texts and from implied links to a source or to conditions. Edges run from a dependency to what
 * depends on it. Printing walks the transitive reduction from the root, which is itself left out
 * of the output.
 */
#include "pkg/core/pipeline/graph.hpp"

#include <map>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/template_refs.hpp"

namespace korvatine::core::pipeline {

namespace {

// Resource vertices are named "category#id", so a name without "#" cannot clash with one.
const std::string kRoot = "root";

// The open and close marks are the node brackets of Mermaid; the other two fields are dot
// attributes.
struct Shape {
  std::string open, close, dotShape, dotColor;
};

Shape shapeOf(const std::string& category) {
  if (category == "source") return {"([", "])", "ellipse", "lightblue"};
  if (category == "condition") return {"{", "}", "diamond", "orange"};
  // Targets end up here, as does any category that is not named above.
  return {"(", ")", "box", "lightyellow"};
}

// Returns null for an unknown category or id. The pointer refers into the input, so it is valid
// only as long as that is.
const GraphEntry* findEntry(const GraphInput& input, const std::string& category, const std::string& id) {
  const std::map<std::string, GraphEntry>* stage = category == "source"      ? &input.sources
                                                   : category == "condition" ? &input.conditions
                                                   : category == "target"    ? &input.targets
                                                                             : nullptr;
  if (!stage) return nullptr;
  auto it = stage->find(id);
  return it == stage->end() ? nullptr : &it->second;
}

void writeNode(const GraphInput& input, const std::string& vertex, const std::string& category,
               std::string_view flavor, std::string& out) {
  // Cuts at the first "#", so an id may contain more of them: "source#a#b" has the id "a#b".
  std::string id = vertex.substr(vertex.find('#') + 1);
  // The id serves as label unless the entry has a name; without an entry the kind stays empty.
  std::string label = id, kind;
  if (const GraphEntry* e = findEntry(input, category, id)) {
    if (!e->name.empty()) label = e->name;
    kind = e->kind;
  }
  Shape shape = shapeOf(category);
  if (flavor == "mermaid") {
    out.append("    ").append(vertex).append(shape.open).append("\"");
    // The label sits between double quotes, so a quote inside it is written as Mermaid's character
    // code.
    out.append(strings::ReplaceAll(label, "\"", "#quot;")).append(" (").append(kind).append(")\"");
    out.append(shape.close).append("\n");
  } else {
    // The vertex name is quoted because dot does not accept "#" in a bare identifier.
    out += format("    %q [label=\"%s (%s)\", shape=%s, style=filled, color=%s];\n", vertex,
                  strings::ReplaceAll(label, "\"", "\\\""), kind, shape.dotShape, shape.dotColor);
  }
}

// Writes vertex `v` of the reduced `shape` and the edges to its children,
// then each child the same way; the nodes' values come from `graph`.
Status traverseAndWriteGraph(const dag::Topology::Reduction& shape, const ResourceGraph& graph,
                             const GraphInput& input, size_t v, std::string_view flavor, std::string& out,
                             std::vector<bool>& visited) {
  // A vertex with several parents is reached more than once. Its node and outgoing edges are
  // written the first time only, while each parent still writes its own edge to it.
  if (visited[v]) return {};
  visited[v] = true;
  const std::string& vertex = *shape.names[v];
  if (vertex != kRoot) {
    const Node* node = graph.find(vertex);
    if (!node) return fail(dag::unknownVertexError(vertex));
    writeNode(input, vertex, node->Category, flavor, out);
  }
  for (size_t c : shape.children[v]) {
    const std::string& child = *shape.names[c];
    // Edges from the root only make resources reachable, so they are not drawn.
    if (vertex != kRoot) {
      if (flavor == "mermaid") out.append("    ").append(vertex).append(" --> ").append(child).append("\n");
      else out += format("    %q -> %q;\n", vertex, child);
    }
    // Depth first: for a chain a, b, c the output is node a, edge a to b, node b, edge b to c,
    // node c.
    if (auto st = traverseAndWriteGraph(shape, graph, input, c, flavor, out, visited); !st) return st;
  }
  return {};
}

}  // namespace

// Wraps the general cause, so callers can match the error by kind while the text stays specific.
Error unresolvableDependencyError(std::string msg) { return Error::wrapping(std::move(msg), {ErrNotValidDependsOn}); }

// Returns id, operator and category. "condition#c:or" gives "c", "or", "condition", and a plain
// "a" gives "a", "and" and an empty category, which the caller fills in. The operator is passed on
// unchecked.
std::tuple<std::string, std::string, std::string> parseDependsOnValue(std::string_view entry) {
  if (entry.empty()) return {"", "", ""};
  // "category#id:operator": the category ends at the first "#", the operator starts after the last ":".
  std::string category;
  std::string rest(entry);
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    category = rest.substr(0, hash);
    rest.erase(0, hash + 1);
  }
  // Searching from the end lets an id hold colons when an operator follows: "a:b:or" has the id
  // "a:b". Without one, "a:b" is read as id "a" with operator "b".
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return {rest, "and", category};
  return {rest.substr(0, colon), rest.substr(colon + 1), category};
}

// Maps a query such as "Sources.a.x" to the vertex "source#a". The first part is matched
// regardless of ASCII case, the id is kept as written and later parts are ignored. The flag is
// false when the query names no resource.
std::pair<std::string, bool> pipelineQueryDependency(std::string_view query) {
  auto parts = strings::Split(query, ".");
  if (parts.size() < 2 || parts[1].empty()) return {"", false};
  std::string first = strings::ToLowerASCII(parts[0]);
  if (first == "sources") return {"source#" + parts[1], true};
  if (first == "conditions") return {"condition#" + parts[1], true};
  if (first == "targets") return {"target#" + parts[1], true};
  return {"", false};
}

// Finds the resources a template text refers to. Results are cached by text for the whole process,
// and the mutex guards that cache because calls may come from several threads.
Result<std::vector<Dependency>> ExtractDepsFromTemplate(std::string_view text) {
  // Generated manifests repeat the same few texts: each is parsed once a run.
  static std::mutex mu;
  // The transparent comparison allows lookup by string view without building a string first.
  static std::map<std::string, std::vector<Dependency>, std::less<>> known;
  {
    // The lock is released before parsing. Two threads may then parse the same text, which costs
    // time but gives the same result.
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = known.find(text); it != known.end()) return it->second;
  }
  // Every function of the run-time rendering must be known here, or a
  // reference piped through it fails to parse.
  static const std::vector<std::string> functions{"pipeline", "source", "condition", "target", "shellquote",
                                                  "yamlquote"};
  auto calls = topLevelTemplateCalls(text, "dummy", functions);
  // Tried only when the first reading of the text fails.
  if (!calls) calls = eachActionTemplateCalls(text, "dummy", functions);
  std::vector<Dependency> deps;
  for (const auto& call : *calls) {
    std::string from = format("the template reference {{ %s %q }}", call.function, call.argument);
    if (call.function == "source" || call.function == "condition" || call.function == "target") {
      // These function names are also the category names, so a call to source with argument "a"
      // becomes "source#a" directly.
      deps.push_back({call.function + "#" + call.argument, "and", from});
    } else if (call.function == "pipeline") {
      auto [vertex, found] = pipelineQueryDependency(call.argument);
      // A query about something other than a resource creates no dependency and is not an error.
      if (found) deps.push_back({vertex, "and", from});
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  // Bounded, so that a tree of many distinct texts does not keep them all.
  if (known.size() >= 1024) known.clear();
  // Does nothing if another thread has stored the same text in the meantime.
  known.emplace(std::string(text), deps);
  return deps;
}

// Builds the hint for an unresolved dependency. The ids are listed without their category, as in
// "known sources: a, b".
std::string knownResources(const ResourceGraph& graph, const std::string& category) {
  std::string prefix = category + "#";
  std::vector<std::string> ids;
  for (const auto& v : graph.vertices())  // sorted in byte order
    if (v.rfind(prefix, 0) == 0) ids.push_back(v.substr(prefix.size()));
  if (ids.empty()) return format("no %s is defined in this pipeline", category);
  return format("known %ss: %s", category, strings::Join(ids, ", "));
}

// Adds the vertex and its edge from the root, but only records the dependencies in the node. The
// resources they name may not have been added yet, so their edges are left to
// handleResourceDependencies.
Status addResourceToDag(ResourceGraph& graph, const std::string& id, const std::string& category,
                        const std::vector<std::string>& dependsOn, bool dependsOnChange,
                        const std::vector<Dependency>& extra) {
  Node node;
  node.ID = category + "#" + id;
  node.Category = category;
  node.DependsOnChange = dependsOnChange;
  for (const auto& entry : dependsOn) {
    auto [depID, op, depCategory] = parseDependsOnValue(entry);
    // An entry without a category refers to the resource's own: "a" listed by a condition means
    // "condition#a".
    std::string vertex = (depCategory.empty() ? category : depCategory) + "#" + depID;
    node.DependsOn.push_back({vertex, op, format("the dependson entry %q", entry)});
  }
  node.DependsOn.insert(node.DependsOn.end(), extra.begin(), extra.end());
  // Copied first, because the node holding the name is moved from in the next statement and the
  // name is needed again for the edge.
  std::string vertex = node.ID;
  if (auto st = graph.addVertex(vertex, std::move(node)); !st) return st;
  return graph.addEdge(kRoot, vertex);
}

// Turns the recorded dependencies of one resource into edges. It must run after all resources have
// been added, or a valid dependency would be reported as undefined.
Status handleResourceDependencies(ResourceGraph& graph, const std::string& id, const std::string& category) {
  std::string vertex = category + "#" + id;
  const Node* node = graph.find(vertex);  // adding edges leaves the values as they are
  if (!node) return fail(dag::unknownVertexError(vertex));
  for (const auto& dep : node->DependsOn) {
    if (!graph.hasVertex(dep.ID)) {
      size_t hash = dep.ID.find('#');
      std::string depCategory = hash == std::string::npos ? dep.ID : dep.ID.substr(0, hash);
      std::string depID = hash == std::string::npos ? "" : dep.ID.substr(hash + 1);
      std::vector<std::string> lines;
      // Implied dependencies carry no origin text, so the message then shows just the known
      // resources.
      if (!dep.From.empty()) lines.push_back("declared by " + dep.From);
      lines.push_back(knownResources(graph, depCategory));
      return fail(unresolvableDependencyError(
          format("%s %q depends on %s %q which is not defined in this pipeline\n\t%s", category, id, depCategory,
                 depID, strings::Join(lines, "\n\t"))));
    }
    // Points from the dependency to the dependent, so a walk from the root meets prerequisites
    // first.
    auto added = graph.addEdge(dep.ID, vertex);
    if (added) continue;
    // The graph refuses an edge that would close a cycle; the pair is logged for debugging and the
    // caller gets the pipeline's own error.
    if (added.error().is(dag::ErrLoop)) {
      log::Debugf("Dependency loop detected between %q and %q", dep.ID, vertex);
      return fail(ErrDependsOnLoopDetected);
    }
    // The same dependency may be named twice, for example by a dependson entry and by a source id.
    // The edge is already there, so this is no failure.
    if (added.error().is(dag::ErrEdgeKnown)) continue;
    return added;
  }
  return {};
}

Result<ResourceGraph> buildResourceGraph(const GraphInput& input) {
  ResourceGraph graph;
  Node root;
  root.ID = kRoot;
  // Matches none of the resource categories, so the root cannot be taken for a resource.
  root.Category = "dummy";
  if (auto st = graph.addVertex(kRoot, root); !st) return fail(st.error());

  auto add = [&](const std::string& id, const GraphEntry& e, const std::string& category,
                 std::vector<Dependency> implicit) -> Status {
    std::vector<Dependency> refs;
    // References in any of the entry's texts count as dependencies, just like declared ones.
    for (const auto& text : e.templateTexts) {
      auto found = ExtractDepsFromTemplate(text);
      if (!found) return fail(found.error());
      refs.insert(refs.end(), found->begin(), found->end());
    }
    // Implied dependencies follow the template references, and declared entries are put before
    // both. Edges are added in that order, so it decides which problem is reported first.
    refs.insert(refs.end(), implicit.begin(), implicit.end());
    // Reacting to changes applies to targets only; the setting is dropped for the other
    // categories.
    return addResourceToDag(graph, id, category, e.dependsOn, category == "target" && e.dependsOnChange, refs);
  };

  for (const auto& [id, e] : input.sources)
    if (auto st = add(id, e, "source", {}); !st) return fail(st.error());
  for (const auto& [id, e] : input.conditions) {
    std::vector<Dependency> implicit;
    // The empty last field marks the dependency as implied, with no declaration to quote.
    if (!e.sourceID.empty()) implicit.push_back({"source#" + e.sourceID, "and", ""});
    if (auto st = add(id, e, "condition", implicit); !st) return fail(st.error());
  }
  for (const auto& [id, e] : input.targets) {
    std::vector<Dependency> implicit;
    if (!e.sourceID.empty()) implicit.push_back({"source#" + e.sourceID, "and", ""});
    // A target waits for every condition of the pipeline unless it opts out. With conditions c1
    // and c2 it gets a dependency on each, in addition to those it declares.
    if (!e.disableConditions)
      for (const auto& [conditionID, c] : input.conditions) implicit.push_back({"condition#" + conditionID, "and", ""});
    if (auto st = add(id, e, "target", implicit); !st) return fail(st.error());
  }

  // By now all vertices exist, so a resource may depend on one from a later group, such as a
  // source on a condition.
  for (const auto& [id, e] : input.sources)
    if (auto st = handleResourceDependencies(graph, id, "source"); !st) return fail(st.error());
  for (const auto& [id, e] : input.conditions)
    if (auto st = handleResourceDependencies(graph, id, "condition"); !st) return fail(st.error());
  for (const auto& [id, e] : input.targets)
    if (auto st = handleResourceDependencies(graph, id, "target"); !st) return fail(st.error());
  return graph;
}

Status ValidateGraphFlavor(std::string_view flavor) {
  if (flavor == "dot" || flavor == "mermaid") return {};
  return fail(format("invalid graph flavor %q: must be 'dot' or 'mermaid'", flavor));
}

Status supportedGraphFlavor(std::string_view flavor) {
  if (flavor == "dot" || flavor == "mermaid") return {};
  return fail(format("unsupported graph flavor: %s", flavor));
}

// Checks the flavor before building, so an unsupported one is reported even when the graph itself
// would fail.
Result<std::string> writeGraph(const GraphInput& input, std::string_view flavor) {
  if (auto st = supportedGraphFlavor(flavor); !st) return fail(st.error());
  auto graph = buildResourceGraph(input);
  if (!graph) return fail(graph.error());
  return writeGraph(input, *graph, flavor);
}

// Prints a graph that is already built. The input must be the one it was built from, since names
// and kinds are read from there.
Result<std::string> writeGraph(const GraphInput& input, const ResourceGraph& graph, std::string_view flavor) {
  if (auto st = supportedGraphFlavor(flavor); !st) return fail(st.error());
  std::string out = flavor == "dot" ? "digraph G {\n" : "graph TD\n";
  // Drops edges implied by longer paths: with a to b, b to c and a to c, the last is not drawn.
  // The dependency itself stays in the graph.
  auto shape = graph.topology().transitiveReduction();
  size_t root = shape.number(kRoot);
  // A number equal to the count of names means that the vertex was not found.
  if (root == shape.names.size()) return fail(dag::unknownVertexError(kRoot));
  std::vector<bool> visited(shape.names.size(), false);
  if (auto st = traverseAndWriteGraph(shape, graph, input, root, flavor, out, visited); !st) return fail(st.error());
  // Only dot has a closing brace; a Mermaid graph ends with its last line.
  if (flavor == "dot") out += "}\n";
  return out;
}

}  // namespace korvatine::core::pipeline
