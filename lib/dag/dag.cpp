/*
 * Keeps a directed graph of string-named vertices and refuses edges that would close a loop. Each
 * vertex's entry in vertices_ holds both its children and its parents, so every edge is recorded
 * twice and the two sides must change together. Adding an edge first searches the existing graph
 * for a way back. Ancestor and descendant queries share one reachability walk, and both orderings
 * share one draining routine that counts unfinished parents. The reduction is computed on numbered
 * vertices and then applied to the stored links.
 */
#include "lib/dag/dag.hpp"

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "lib/format/format.hpp"

namespace korvatine::dag {

namespace {

// Does no sorting itself: the result has the set's own iteration order.
template <class Set>
std::vector<std::string> sorted(const Set& set) {
  return std::vector<std::string>(set.begin(), set.end());
}

}  // namespace

Error unknownVertexError(const std::string& id) {
  return Error::wrapping(format("unknown vertex '%s'", id), {ErrUnknownVertex});
}

// Returns null for an unknown id. The private walks below dereference the result unchecked, so
// their start must be a known vertex.
const Topology::Links* Topology::links(const std::string& id) const {
  auto it = vertices_.find(id);
  return it == vertices_.end() ? nullptr : &it->second;
}

Status Topology::addVertex(const std::string& id) {
  // try_emplace leaves an existing entry untouched, so a duplicate add cannot wipe that vertex's
  // links.
  if (!vertices_.try_emplace(id).second) {
    return fail(Error::wrapping(format("vertex '%s' is already known", id), {ErrDuplicateVertex}));
  }
  return {};
}

// All checks come before the first insert, so a refused edge leaves the graph unchanged.
Status Topology::addEdge(const std::string& from, const std::string& to) {
  auto fromIt = vertices_.find(from);
  if (fromIt == vertices_.end()) return fail(unknownVertexError(from));
  auto toIt = vertices_.find(to);
  if (toIt == vertices_.end()) return fail(unknownVertexError(to));
  // Must be tested separately: a childless vertex skips the path search below, so its self edge
  // would otherwise be accepted.
  if (from == to) {
    return fail(Error::wrapping(format("vertex '%s' cannot have an edge to itself", from), {ErrSelfEdge}));
  }
  if (fromIt->second.children.count(to)) {
    return fail(Error::wrapping(format("edge between '%s' and '%s' is already known", from, to), {ErrEdgeKnown}));
  }
  // The new edge closes a loop exactly when `from` is already reachable from `to`.
  // A vertex without children reaches nothing, so no loop can close.
  if (auto back = toIt->second.children.empty() ? std::vector<std::string>{} : path(to, from); !back.empty()) {
    // With b -> c and c -> a present, adding a -> b finds the path b, c, a and reports "a -> b ->
    // c -> a".
    std::string loop = from;
    for (const auto& v : back) loop += " -> " + v;
    return fail(Error::wrapping(format("edge between '%s' and '%s' would create a loop: %s", from, to, loop),
                                {ErrLoop}));
  }
  fromIt->second.children.insert(to);
  toIt->second.parents.insert(from);
  return {};
}

bool Topology::hasVertex(const std::string& id) const { return vertices_.count(id) != 0; }

bool Topology::hasEdge(const std::string& from, const std::string& to) const {
  const Links* l = links(from);
  return l && l->children.count(to);
}

std::vector<std::string> Topology::vertices() const {
  std::vector<std::string> out;
  out.reserve(vertices_.size());
  for (const auto& [id, l] : vertices_) out.push_back(id);
  return out;
}

std::vector<std::pair<std::string, std::string>> Topology::edges() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, l] : vertices_) {
    for (const auto& child : l.children) out.emplace_back(id, child);
  }
  return out;
}

// A vertex with no edges at all counts both as a root and as a leaf.
std::vector<std::string> Topology::roots() const {
  std::vector<std::string> out;
  for (const auto& [id, l] : vertices_) {
    if (l.parents.empty()) out.push_back(id);
  }
  return out;
}

std::vector<std::string> Topology::leaves() const {
  std::vector<std::string> out;
  for (const auto& [id, l] : vertices_) {
    if (l.children.empty()) out.push_back(id);
  }
  return out;
}

Result<std::vector<std::string>> Topology::parents(const std::string& id) const {
  const Links* l = links(id);
  if (!l) return fail(unknownVertexError(id));
  return sorted(l->parents);
}

Result<std::vector<std::string>> Topology::children(const std::string& id) const {
  const Links* l = links(id);
  if (!l) return fail(unknownVertexError(id));
  return sorted(l->children);
}

Result<std::vector<std::string>> Topology::ancestors(const std::string& id) const {
  // Checked first because reach() dereferences the links of its start. A known vertex without
  // ancestors gives an empty list, not an error.
  if (!hasVertex(id)) return fail(unknownVertexError(id));
  return sorted(reach(id, false));
}

Result<std::vector<std::string>> Topology::descendants(const std::string& id) const {
  if (!hasVertex(id)) return fail(unknownVertexError(id));
  return sorted(reach(id, true));
}

// Collects everything reachable through children or through parents. The start is not put in, and
// in a loop-free graph it cannot turn up, so callers wanting it add it themselves.
std::set<std::string> Topology::reach(const std::string& start, bool downwards) const {
  std::set<std::string> seen;
  std::vector<const std::string*> pending{&start};
  while (!pending.empty()) {
    const std::string* id = pending.back();
    pending.pop_back();
    const Links* l = links(*id);
    for (const auto& next : downwards ? l->children : l->parents) {
      // Queued only on first sight, so a vertex reached by several routes is expanded once. The
      // pointers refer to strings stored in the graph, which this walk does not change.
      if (seen.insert(next).second) pending.push_back(&next);
    }
  }
  return seen;
}

// Returns both ends, just the start when it equals the goal, and an empty list when the goal is
// out of reach.
std::vector<std::string> Topology::path(const std::string& start, const std::string& goal) const {
  // Breadth first, children in name order: the shortest path, and the same
  // one every time.
  std::map<std::string, std::string> cameFrom;
  std::deque<std::string> queue{start};
  cameFrom.emplace(start, "");
  while (!queue.empty()) {
    std::string id = queue.front();
    queue.pop_front();
    if (id == goal) {
      std::vector<std::string> out;
      // Follows the predecessors back from the goal, hence the reverse afterwards. The empty
      // predecessor stored for the start is never looked up, as the loop stops there.
      for (std::string at = goal; at != start; at = cameFrom.at(at)) out.push_back(at);
      out.push_back(start);
      std::reverse(out.begin(), out.end());
      return out;
    }
    for (const auto& child : links(id)->children) {
      // emplace keeps the first predecessor found, which lies on a shortest route, and also marks
      // the child as seen.
      if (cameFrom.emplace(child, id).second) queue.push_back(child);
    }
  }
  return {};
}

// Takes the smallest ready name, then releases children whose last awaited parent that was. Every
// child met needs an entry in waiting, or at() throws. With a -> b, a -> c, b -> d and c -> d, d
// waits for 2 and the result is a, b, c, d.
std::vector<std::string> Topology::drain(std::set<std::string> ready, std::map<std::string, size_t> waiting,
                                         size_t size) const {
  std::vector<std::string> out;
  out.reserve(size);
  while (!ready.empty()) {
    std::string id = *ready.begin();
    ready.erase(ready.begin());
    for (const auto& child : links(id)->children) {
      if (--waiting.at(child) == 0) ready.insert(child);
    }
    out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> Topology::topologicalOrder() const {
  std::map<std::string, size_t> waiting;
  std::set<std::string> ready;
  for (const auto& [id, l] : vertices_) {
    // Roots need no count, since they are nobody's child and drain() never looks them up.
    if (l.parents.empty()) ready.insert(id);
    else waiting.emplace(id, l.parents.size());
  }
  return drain(std::move(ready), std::move(waiting), vertices_.size());
}

Result<std::vector<std::string>> Topology::walkOrder(const std::string& start) const {
  if (!hasVertex(start)) return fail(unknownVertexError(start));
  std::set<std::string> inWalk = reach(start, true);
  inWalk.insert(start);
  std::map<std::string, size_t> waiting;
  for (const auto& id : inWalk) {
    size_t n = 0;
    // Counts just the parents inside the walk. One outside it is never drained, so counting it
    // would keep this vertex from ever becoming ready.
    for (const auto& p : links(id)->parents) n += inWalk.count(p);
    waiting.emplace(id, n);
  }
  return drain({start}, std::move(waiting), inWalk.size());
}

// Binary search that relies on names being in ascending order. An unknown id yields names.size(),
// which is not a valid index.
size_t Topology::Reduction::number(const std::string& id) const {
  auto it = std::lower_bound(names.begin(), names.end(), &id,
                             [](const std::string* a, const std::string* b) { return *a < *b; });
  return it != names.end() && **it == id ? static_cast<size_t>(it - names.begin()) : names.size();
}

Topology::Reduction Topology::transitiveReduction() const {
  // Vertices by number, children as numbers. An edge a -> b is implied when
  // b lies below another child of a, that is below a grandchild of a: one
  // search from a's grandchildren per vertex, each vertex seen once per
  // search, so a shallow graph costs little more than its edges.
  Reduction r;
  r.names.reserve(vertices_.size());
  std::unordered_map<std::string_view, size_t> number;
  number.reserve(vertices_.size());
  for (const auto& [id, l] : vertices_) {
    number.emplace(id, r.names.size());
    // Stores the address of the graph's own key, so a Reduction must not outlive the vertices it
    // was computed from.
    r.names.push_back(&id);
  }
  std::vector<std::vector<size_t>> children;
  children.reserve(vertices_.size());
  for (const auto& [id, l] : vertices_) {
    auto& mine = children.emplace_back();
    mine.reserve(l.children.size());
    for (const auto& child : l.children) mine.push_back(number.at(child));
  }
  // Holds the last vertex whose search reached each entry, so nothing needs clearing between
  // searches. SIZE_MAX matches no vertex number.
  std::vector<size_t> seenBy(children.size(), SIZE_MAX);
  std::vector<size_t> pending;
  r.children.resize(children.size());
  for (size_t v = 0; v < children.size(); ++v) {
    if (children[v].empty()) continue;
    for (size_t child : children[v]) {
      for (size_t grandchild : children[child]) {
        if (seenBy[grandchild] == v) continue;
        seenBy[grandchild] = v;
        pending.push_back(grandchild);
      }
    }
    while (!pending.empty()) {
      size_t at = pending.back();
      pending.pop_back();
      for (size_t next : children[at]) {
        if (seenBy[next] == v) continue;
        seenBy[next] = v;
        pending.push_back(next);
      }
    }
    // With a -> b, b -> c and a -> c, the search for a starts at grandchild c and marks it. The
    // edge to c is dropped and the one to b stays.
    for (size_t child : children[v])
      if (seenBy[child] != v) r.children[v].push_back(child);
  }
  return r;
}

void Topology::reduceTransitively() {
  // Computed whole first: the searches see the graph as it was.
  Reduction r = transitiveReduction();
  size_t v = 0;
  for (auto& [id, l] : vertices_) {
    // Relies on this loop visiting vertices in the order they were numbered, so v must advance
    // even for vertices that are skipped.
    const auto& kept = r.children[v++];
    // The kept children are a subset of the current ones, so equal sizes mean nothing was dropped.
    if (kept.size() == l.children.size()) continue;
    std::set<std::string> children;
    for (size_t child : kept) children.insert(*r.names[child]);
    // Removes the parent side of each dropped edge while the old child set is still there to
    // compare against.
    for (const auto& child : l.children)
      if (!children.count(child)) vertices_.find(child)->second.parents.erase(id);
    l.children = std::move(children);
  }
}

}  // namespace korvatine::dag
