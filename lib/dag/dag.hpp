#pragma once
// Directed acyclic graphs with named vertices. An edge that would close a
// loop is refused with the loop spelled out, so the graph is acyclic at all
// times. Everything that lists vertices lists them sorted by name (byte
// order), which makes walks and output the same from run to run.
//
// Not synchronised: one thread at a time.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::dag {

/// A vertex name that is not in the graph.
inline const Error ErrUnknownVertex{"unknown vertex"};
/// A vertex added twice.
inline const Error ErrDuplicateVertex{"vertex already known"};
/// An edge added twice; its text is "edge between '<from>' and '<to>' is already known".
inline const Error ErrEdgeKnown{"edge already known"};
/// An edge that would close a loop; its text contains "would create a loop" and the loop.
inline const Error ErrLoop{"edge would create a loop"};
/// An edge from a vertex to itself.
inline const Error ErrSelfEdge{"edge from a vertex to itself"};

/// The error for a vertex name not in a graph: "unknown vertex '<id>'" (ErrUnknownVertex).
Error unknownVertexError(const std::string& id);

/// What a walk step gives back: a value, a failure, both or neither.
template <class R>
struct StepResult {
  std::optional<R> value;  ///< the step's value, if it has one
  Error error;             ///< the step's failure; empty() when it succeeded
};

/// What a finished vertex hands to its children, and a walk to its caller.
template <class R>
struct Outcome {
  std::string id;          ///< the vertex
  std::optional<R> value;  ///< the value its step gave back, if any
  Error error;             ///< the failure its step gave back; empty() when none

  /// True when the step failed.
  bool failed() const { return !error.empty(); }
};

/// A walk step: called with the vertex and the outcomes of its parents (in
/// the order they finished).
template <class R>
using Step = std::function<StepResult<R>(const std::string& id, const std::vector<Outcome<R>>& parents)>;

/// The shape of a graph: vertex names and edges, without values.
class Topology {
 public:
  /// Adds a vertex; fails (ErrDuplicateVertex) when the name is taken.
  Status addVertex(const std::string& id);

  /// Adds the edge from -> to ("to" comes after "from"). Fails when a vertex
  /// is unknown (ErrUnknownVertex), for an edge from a vertex to itself
  /// (ErrSelfEdge), for an edge already present (ErrEdgeKnown), and when the
  /// edge would close a loop (ErrLoop, naming the loop's vertices in order).
  Status addEdge(const std::string& from, const std::string& to);

  /// True when the vertex exists.
  bool hasVertex(const std::string& id) const;
  /// True when the edge from -> to exists.
  bool hasEdge(const std::string& from, const std::string& to) const;
  /// The number of vertices.
  size_t size() const { return vertices_.size(); }

  /// All vertices, sorted.
  std::vector<std::string> vertices() const;
  /// All edges as (from, to), sorted.
  std::vector<std::pair<std::string, std::string>> edges() const;
  /// Vertices without parents, sorted.
  std::vector<std::string> roots() const;
  /// Vertices without children, sorted.
  std::vector<std::string> leaves() const;

  /// The direct parents of a vertex, sorted.
  Result<std::vector<std::string>> parents(const std::string& id) const;
  /// The direct children of a vertex, sorted.
  Result<std::vector<std::string>> children(const std::string& id) const;
  /// Every vertex from which the vertex can be reached, sorted.
  Result<std::vector<std::string>> ancestors(const std::string& id) const;
  /// Every vertex reachable from the vertex, sorted.
  Result<std::vector<std::string>> descendants(const std::string& id) const;

  /// All vertices, each after all its parents; among vertices whose parents
  /// are all placed, the smallest name comes first.
  std::vector<std::string> topologicalOrder() const;
  /// The vertex and its descendants in the same order as topologicalOrder.
  Result<std::vector<std::string>> walkOrder(const std::string& start) const;

  /// Drops every edge a -> b for which another path leads from a to b.
  /// Reachability stays the same.
  void reduceTransitively();

  /// The shape reduceTransitively would leave, the graph unchanged, with
  /// vertices as numbers: vertex i is the i-th of vertices().
  struct Reduction {
    /// The vertex names, sorted; they point into the graph.
    std::vector<const std::string*> names;
    /// The children each vertex keeps, ascending (so sorted by name).
    std::vector<std::vector<size_t>> children;
    /// The number of a vertex; names.size() when it is unknown.
    size_t number(const std::string& id) const;
  };
  /// Valid until the graph changes.
  Reduction transitiveReduction() const;

  /// Runs `step` for `start` and each of its descendants, in walkOrder, each
  /// once all its parents are done, with their outcomes. A failing step does
  /// not stop the walk: its children run and see the failure in its outcome.
  /// Parents outside the walk (not descendants of `start`) are not waited
  /// for and not handed over. Returns the outcomes of the walked vertices
  /// that have no children, in the order they finished; fails only for an
  /// unknown `start`.
  template <class R>
  Result<std::vector<Outcome<R>>> walk(const std::string& start, const Step<R>& step) const;

 private:
  struct Links {
    std::set<std::string> parents, children;
  };
  const Links* links(const std::string& id) const;
  // The vertices reachable from `start` through children (or through
  // parents), `start` excluded.
  std::set<std::string> reach(const std::string& start, bool downwards) const;
  // Takes vertices off `ready` in name order, releasing each child once
  // its `waiting` count of unvisited parents reaches zero.
  std::vector<std::string> drain(std::set<std::string> ready, std::map<std::string, size_t> waiting,
                                 size_t size) const;
  // A path start -> ... -> goal (shortest, first by name), empty when none.
  std::vector<std::string> path(const std::string& start, const std::string& goal) const;

  std::map<std::string, Links> vertices_;
};

/// A graph whose vertices carry a value of type T.
template <class T>
class Graph : private Topology {
 public:
  /// Adds a vertex with its value; fails (ErrDuplicateVertex) when the name is taken.
  Status addVertex(const std::string& id, T value) {
    if (auto added = Topology::addVertex(id); !added) return added;
    values_.emplace(id, std::move(value));
    return {};
  }

  /// A copy of the vertex's value; fails (ErrUnknownVertex) for an unknown name.
  Result<T> vertex(const std::string& id) const {
    auto it = values_.find(id);
    if (it == values_.end()) return fail(unknownVertexError(id));
    return it->second;
  }

  /// The vertex's value without a copy; null for an unknown name. Valid
  /// until the graph changes.
  const T* find(const std::string& id) const {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second;
  }

  /// The shape of the graph, for code that needs no values.
  const Topology& topology() const { return *this; }

  using Topology::addEdge;
  using Topology::ancestors;
  using Topology::children;
  using Topology::descendants;
  using Topology::edges;
  using Topology::hasEdge;
  using Topology::hasVertex;
  using Topology::leaves;
  using Topology::parents;
  using Topology::reduceTransitively;
  using Topology::roots;
  using Topology::size;
  using Topology::topologicalOrder;
  using Topology::vertices;
  using Topology::walk;
  using Topology::walkOrder;

 private:
  std::map<std::string, T> values_;
};

template <class R>
Result<std::vector<Outcome<R>>> Topology::walk(const std::string& start, const Step<R>& step) const {
  auto order = walkOrder(start);
  if (!order) return fail(order.error());
  std::set<std::string> inWalk(order->begin(), order->end());
  std::map<std::string, size_t> finished;  // vertex -> index in `done`
  std::vector<Outcome<R>> done;
  done.reserve(order->size());
  for (const auto& id : *order) {
    // Parents in the order they finished.
    std::vector<size_t> positions;
    for (const auto& p : links(id)->parents) {
      if (inWalk.count(p)) positions.push_back(finished.at(p));
    }
    std::sort(positions.begin(), positions.end());
    std::vector<Outcome<R>> parentOutcomes;
    parentOutcomes.reserve(positions.size());
    for (size_t at : positions) parentOutcomes.push_back(done[at]);

    StepResult<R> result = step(id, parentOutcomes);
    finished.emplace(id, done.size());
    done.push_back(Outcome<R>{id, std::move(result.value), std::move(result.error)});
  }
  std::vector<Outcome<R>> ends;
  for (auto& outcome : done) {
    if (links(outcome.id)->children.empty()) ends.push_back(std::move(outcome));
  }
  return ends;
}

}  // namespace korvatine::dag
