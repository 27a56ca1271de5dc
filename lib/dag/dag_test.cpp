/*
 * Builds small graphs by hand and random ones from fixed seeds, then checks which vertices and
 * edges are refused, the sorted relations, the orders, the transitive reduction and the walks.
 * Exact expected lists pin down order as well as content, since callers may rely on repeatable
 * output. The random rounds check properties instead: parents come first, reachability survives
 * reduction, and no kept edge is implied. The walk tests pass in steps that record what they were
 * handed, so the recordings show both the order of calls and what travels from parent to child.
 */
#include "lib/dag/dag.hpp"

#include <gtest/gtest.h>

#include <random>

namespace korvatine::dag {
namespace {

using Names = std::vector<std::string>;
using Edges = std::vector<std::pair<std::string, std::string>>;

// Adds all vertices before the edges, since an edge to an unknown vertex is refused. A refusal is
// reported with EXPECT and building goes on, because ASSERT cannot be used in a function that
// returns a value.
Topology build(const Names& vertices, const Edges& edges) {
  Topology g;
  for (const auto& v : vertices) EXPECT_TRUE(g.addVertex(v).has_value()) << v;
  for (const auto& [from, to] : edges) EXPECT_TRUE(g.addEdge(from, to).has_value()) << from << " -> " << to;
  return g;
}

TEST(Dag, RefusedVerticesAndEdges) {
  Topology g = build({"a", "b", "c", "d"}, {{"a", "b"}, {"b", "c"}, {"c", "d"}});
  struct Case {
    std::string from, to, message;
    // A reference to one of the constants in the header, which outlive the table; is() matches the
    // kind of error separately from its text.
    const Error& identity;
  };
  // The first case closes the whole chain: the path back from a to d is a, b, c, d, and the
  // message puts the refused edge's own start in front, giving d -> a -> b -> c -> d. The last two
  // cases put the unknown name at either end of the edge.
  std::vector<Case> cases = {
      {"d", "a", "edge between 'd' and 'a' would create a loop: d -> a -> b -> c -> d", ErrLoop},
      {"c", "b", "edge between 'c' and 'b' would create a loop: c -> b -> c", ErrLoop},
      {"a", "b", "edge between 'a' and 'b' is already known", ErrEdgeKnown},
      {"b", "b", "vertex 'b' cannot have an edge to itself", ErrSelfEdge},
      {"a", "x", "unknown vertex 'x'", ErrUnknownVertex},
      {"x", "a", "unknown vertex 'x'", ErrUnknownVertex},
  };
  for (const auto& c : cases) {
    // All cases run against the same graph, so an edge accepted by mistake would alter the later
    // ones; the ASSERT ends the test there, before error() is asked of a success.
    auto added = g.addEdge(c.from, c.to);
    ASSERT_FALSE(added.has_value()) << c.from << " -> " << c.to;
    EXPECT_EQ(added.error().message(), c.message);
    EXPECT_TRUE(added.error().is(c.identity)) << c.message;
  }
  // Nothing refused was added.
  EXPECT_EQ(g.edges(), (Edges{{"a", "b"}, {"b", "c"}, {"c", "d"}}));

  auto again = g.addVertex("a");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "vertex 'a' is already known");
  EXPECT_TRUE(again.error().is(ErrDuplicateVertex));
}

TEST(Dag, LoopNamedByShortestPath) {
  // Two ways back from e to a: the loop names the shorter one.
  Topology g = build({"a", "b", "c", "d", "e"}, {{"a", "b"}, {"b", "c"}, {"c", "e"}, {"a", "d"}, {"d", "e"}});
  // From a to e there are three edges through b and c but two through d. Since b sorts before d, a
  // search that followed names depth first would meet the longer way first and give a different
  // message.
  auto added = g.addEdge("e", "a");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "edge between 'e' and 'a' would create a loop: e -> a -> d -> e");
}

TEST(Dag, Relations) {
  //   r -> a -> c -> e
  //   r -> b -> c
  //        b -> d
  Topology g = build({"e", "d", "c", "b", "a", "r", "lone"},
                     {{"r", "a"}, {"r", "b"}, {"a", "c"}, {"b", "c"}, {"b", "d"}, {"c", "e"}});
  // The vertices were added in another order, so the sorted result cannot come from insertion
  // order. The vertex lone has no edges and therefore counts as a root and as a leaf below.
  EXPECT_EQ(g.vertices(), (Names{"a", "b", "c", "d", "e", "lone", "r"}));
  EXPECT_EQ(g.roots(), (Names{"lone", "r"}));
  EXPECT_EQ(g.leaves(), (Names{"d", "e", "lone"}));
  EXPECT_EQ(*g.parents("c"), (Names{"a", "b"}));
  EXPECT_EQ(*g.children("b"), (Names{"c", "d"}));
  EXPECT_EQ(*g.ancestors("e"), (Names{"a", "b", "c", "r"}));
  EXPECT_EQ(*g.descendants("b"), (Names{"c", "d", "e"}));
  // A vertex is not its own descendant, so the end of a chain gives an empty list, which is a
  // success.
  EXPECT_EQ(*g.descendants("e"), Names{});
  EXPECT_TRUE(g.hasEdge("b", "d"));
  EXPECT_FALSE(g.hasEdge("d", "b"));
  EXPECT_EQ(g.size(), 7u);
  // An unknown name is a failure and not an empty list, which keeps it apart from a known vertex
  // without relations.
  for (auto result : {g.parents("x"), g.children("x"), g.ancestors("x"), g.descendants("x"), g.walkOrder("x")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ErrUnknownVertex));
  }
}

TEST(Dag, TopologicalOrderTakesReadyVerticesByName) {
  struct Case {
    Names vertices;
    Edges edges;
    Names order;
  };
  // In the third case a and z start ready; taking a releases y, which sorts before z, and y
  // releases b, which also does, so z comes last. In the fourth, c waits for two parents: r lowers
  // its count to one and s to zero, and t likewise needs both s and c.
  std::vector<Case> cases = {
      {{"c", "b", "a"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {{"c", "a"}}, {"b", "c", "a"}},
      // z is ready before b, but b only becomes ready after y.
      {{"a", "b", "y", "z"}, {{"a", "y"}, {"y", "b"}}, {"a", "y", "b", "z"}},
      {{"r", "s", "c", "t"}, {{"r", "s"}, {"r", "c"}, {"s", "c"}, {"c", "t"}, {"s", "t"}}, {"r", "s", "c", "t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.vertices, c.edges).topologicalOrder(), c.order);
}

// A random DAG: edges only from a smaller to a larger number, names shuffled
// so that name order and edge direction do not agree.
Topology randomDag(std::mt19937& rng, int n, int percent) {
  Names names;
  // The number i at the end keeps names unique even when two random prefixes are equal; a repeated
  // name would be refused below.
  for (int i = 0; i < n; ++i) names.push_back("v" + std::to_string(rng() % 1000) + "_" + std::to_string(i));
  std::shuffle(names.begin(), names.end(), rng);
  Topology g;
  for (const auto& v : names) EXPECT_TRUE(g.addVertex(v).has_value());
  // Each pair i < j is visited once and edges point to the later position, so neither a loop nor a
  // repeated edge can arise and each addEdge must succeed. With n = 30 there are 435 pairs, so 15
  // percent gives about 65 edges.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (static_cast<int>(rng() % 100) < percent) {
        EXPECT_TRUE(g.addEdge(names[i], names[j]).has_value());
      }
  return g;
}

TEST(Dag, OrdersPutParentsFirst) {
  // The generator is passed by reference and carries on between rounds, so each round draws a new
  // graph while the fixed seed keeps the sequence repeatable.
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    Topology g = randomDag(rng, 30, 15);
    auto order = g.topologicalOrder();
    // Checked before the positions are used: at[] would quietly give 0 for a name missing from the
    // order.
    ASSERT_EQ(order.size(), g.size());
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
    for (const auto& [from, to] : g.edges()) EXPECT_LT(at[from], at[to]);

    // With 30 vertices this is index 7, early enough that the start usually has vertices below it.
    const std::string start = order[order.size() / 4];
    auto walk = g.walkOrder(start);
    ASSERT_TRUE(walk.has_value());
    // descendants leaves the start out while walkOrder includes it, so it is added before the two
    // are compared as sets.
    auto below = *g.descendants(start);
    below.push_back(start);
    EXPECT_EQ(std::set<std::string>(walk->begin(), walk->end()), std::set<std::string>(below.begin(), below.end()));
    EXPECT_EQ(walk->front(), start);
  }
}

TEST(Dag, ReductionDropsImpliedEdges) {
  struct Case {
    Names vertices;
    Edges edges, reduced;
  };
  std::vector<Case> cases = {
      // source, condition on it, target on both: the direct source edge goes.
      {{"root", "s", "c", "t"},
       {{"root", "s"}, {"root", "c"}, {"root", "t"}, {"s", "c"}, {"s", "t"}, {"c", "t"}},
       {{"c", "t"}, {"root", "s"}, {"s", "c"}}},
      // A diamond keeps both sides; the shortcut over it goes.
      {{"a", "b", "c", "d"},
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}, {"a", "d"}},
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}},
      // Nothing implied: nothing dropped.
      {{"a", "b", "c"}, {{"a", "b"}, {"a", "c"}}, {{"a", "b"}, {"a", "c"}}},
  };
  // The edges a Reduction keeps, by name.
  auto keptEdges = [](const Topology::Reduction& r) {
    // Names are sorted and child numbers ascend, so the pairs come out in the same order as
    // edges() and can be compared without sorting.
    Edges out;
    for (size_t v = 0; v < r.names.size(); ++v)
      for (size_t child : r.children[v]) out.emplace_back(*r.names[v], *r.names[child]);
    return out;
  };
  for (const auto& c : cases) {
    Topology g = build(c.vertices, c.edges);
    Edges before = g.edges();
    // The view points at names inside g, so it is read before reduceTransitively changes the
    // graph.
    auto view = g.transitiveReduction();
    EXPECT_EQ(keptEdges(view), c.reduced);
    EXPECT_EQ(g.edges(), before);  // the view changes nothing
    g.reduceTransitively();
    EXPECT_EQ(g.edges(), c.reduced);
  }
  Topology numbered = build({"b", "a", "c"}, {});
  auto view = numbered.transitiveReduction();
  // Numbers follow name order and not the order of adding: a is 0, b is 1, c is 2. An unknown name
  // gives 3, one past the last valid index, so callers must test for it before indexing.
  EXPECT_EQ(view.number("a"), 0u);
  EXPECT_EQ(view.number("c"), 2u);
  EXPECT_EQ(view.number("x"), 3u);

  // On random graphs reachability stays, and no edge left is implied.
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    Topology g = randomDag(rng, 25, 30);
    // Reduces a copy, so g stays as the reference for reachability.
    Topology reduced = g;
    reduced.reduceTransitively();
    EXPECT_EQ(keptEdges(g.transitiveReduction()), reduced.edges());
    for (const auto& v : reduced.vertices()) EXPECT_EQ(*reduced.ancestors(v), *g.ancestors(v)) << v;
    for (const auto& v : g.vertices()) EXPECT_EQ(*reduced.descendants(v), *g.descendants(v)) << v;
    for (const auto& [from, to] : reduced.edges()) {
      // Topology has no call to remove a single edge, so the graph is rebuilt without the one
      // under test. If its end can still be reached from its start, another path implies it and
      // the reduction should have dropped it.
      Topology without;
      for (const auto& v : reduced.vertices()) ASSERT_TRUE(without.addVertex(v).has_value());
      for (const auto& e : reduced.edges())
        if (e != std::pair{from, to}) {
          ASSERT_TRUE(without.addEdge(e.first, e.second).has_value());
        }
      auto still = *without.descendants(from);
      EXPECT_EQ(std::count(still.begin(), still.end(), to), 0) << from << " -> " << to << " is implied";
    }
  }
}

// What each step of a walk saw.
struct Seen {
  std::string id;
  Names parents;        // in the order handed over
  Names failedParents;  // those whose step failed
};

TEST(Dag, WalkRunsParentsFirstAndHandsOverFailures) {
  //   root -> b -> d
  //   root -> a -> d -> e
  //   root -> c          (c fails)
  //   a -> c -> e
  Graph<int> g;
  for (const auto& v : {"root", "a", "b", "c", "d", "e"}) ASSERT_TRUE(g.addVertex(v, 0).has_value());
  for (auto [from, to] : Edges{{"root", "a"}, {"root", "b"}, {"root", "c"}, {"a", "c"}, {"a", "d"},
                               {"b", "d"}, {"d", "e"}, {"c", "e"}})
    ASSERT_TRUE(g.addEdge(from, to).has_value());

  std::vector<Seen> seen;
  int counter = 0;
  // Declared as Step<int> rather than auto because walk deduces its result type from the
  // std::function, which a bare lambda would not allow.
  Step<int> step = [&](const std::string& id, const std::vector<Outcome<int>>& parents) -> StepResult<int> {
    Seen s{id, {}, {}};
    for (const auto& p : parents) {
      s.parents.push_back(p.id);
      if (p.failed()) s.failedParents.push_back(p.id);
    }
    seen.push_back(s);
    // Returns before the counter moves, so a failing step uses up no number.
    if (id == "c") return {std::nullopt, Error("c broke")};
    return {++counter, Error()};
  };
  auto ends = g.walk("root", step);
  ASSERT_TRUE(ends.has_value());

  std::vector<std::string> order;
  for (const auto& s : seen) order.push_back(s.id);
  EXPECT_EQ(order, (Names{"root", "a", "b", "c", "d", "e"}));
  // By name this would be a, root; root finished first, so the list follows finishing order.
  EXPECT_EQ(seen[3].parents, (Names{"root", "a"}));  // c
  EXPECT_EQ(seen[4].parents, (Names{"a", "b"}));     // d
  EXPECT_EQ(seen[5].parents, (Names{"c", "d"}));     // e, in the order they finished
  EXPECT_EQ(seen[5].failedParents, Names{"c"});

  ASSERT_EQ(ends->size(), 1u);
  EXPECT_EQ(ends->front().id, "e");
  // The steps that succeed are root 1, a 2, b 3, d 4 and e 5; e runs although its parent c failed.
  EXPECT_EQ(ends->front().value, 5);
  EXPECT_FALSE(ends->front().failed());

  // The same walk again gives the same order.
  seen.clear();
  // The counter is not reset, so this walk's values continue from 6; just the order is compared.
  ASSERT_TRUE(g.walk("root", step).has_value());
  std::vector<std::string> again;
  for (const auto& s : seen) again.push_back(s.id);
  EXPECT_EQ(again, order);
}

// Marks as a pipeline would use them: a step skips when a parent failed or
// was skipped; skips travel down the graph.
TEST(Dag, FailuresReachEveryDescendant) {
  Graph<std::string> g;
  for (const auto& v : {"root", "src", "cond", "t1", "t2", "other"}) ASSERT_TRUE(g.addVertex(v, v).has_value());
  for (auto [from, to] : Edges{{"root", "src"}, {"root", "other"}, {"src", "cond"}, {"cond", "t1"},
                               {"t1", "t2"}, {"other", "t2"}})
    ASSERT_TRUE(g.addEdge(from, to).has_value());

  std::map<std::string, std::string> marks;
  Step<std::string> step = [&](const std::string& id, const std::vector<Outcome<std::string>>& parents) {
    StepResult<std::string> r;
    for (const auto& p : parents) {
      // Both tests are needed. cond sees the error of src, but a skipped step returns "-" without
      // an error, so t1 can recognise the skip in cond by its value alone.
      if (p.failed() || p.value == "-") {
        r.value = "-";
        marks[id] = "-";
        return r;
      }
    }
    if (id == "src") {
      // A step may give a value and an error together; the mark is recorded while the error makes
      // failed() true for the children.
      r.value = "✗";
      r.error = Error("source failed");
    } else {
      r.value = "✔";
    }
    marks[id] = *r.value;
    return r;
  };
  auto ends = g.walk("root", step);
  ASSERT_TRUE(ends.has_value());
  // t2 has one good parent, other, and one skipped parent, t1; a single skipped parent is enough
  // to skip it.
  EXPECT_EQ(marks, (std::map<std::string, std::string>{
                       {"root", "✔"}, {"src", "✗"}, {"cond", "-"}, {"t1", "-"}, {"t2", "-"}, {"other", "✔"}}));
  ASSERT_EQ(ends->size(), 1u);
  EXPECT_EQ(ends->front().id, "t2");
  EXPECT_EQ(ends->front().value, "-");
}

TEST(Dag, WalkFromInsideTheGraph) {
  // Starting at b: a (outside the walk) is neither waited for nor handed over.
  Graph<int> g;
  for (const auto& v : {"a", "b", "c", "d"}) ASSERT_TRUE(g.addVertex(v, 0).has_value());
  for (auto [from, to] : Edges{{"a", "c"}, {"b", "c"}, {"b", "d"}}) ASSERT_TRUE(g.addEdge(from, to).has_value());
  std::map<std::string, Names> parentsSeen;
  Step<int> step = [&](const std::string& id, const std::vector<Outcome<int>>& parents) -> StepResult<int> {
    for (const auto& p : parents) parentsSeen[id].push_back(p.id);
    // Gives b an empty entry, as it has no parents to record, and leaves an existing entry as it
    // is. Without it b would be missing from the map.
    parentsSeen.try_emplace(id);
    // Neither a value nor an error: the step counts as succeeded and its outcome has an empty
    // value.
    return {};
  };
  auto ends = g.walk("b", step);
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(parentsSeen, (std::map<std::string, Names>{{"b", {}}, {"c", {"b"}}, {"d", {"b"}}}));
  ASSERT_EQ(ends->size(), 2u);
  EXPECT_EQ(ends->at(0).id, "c");
  EXPECT_EQ(ends->at(1).id, "d");
  EXPECT_FALSE(ends->at(0).value.has_value());

  // A lone vertex is its own end.
  auto lone = g.walk("d", step);
  ASSERT_TRUE(lone.has_value());
  ASSERT_EQ(lone->size(), 1u);
  // d has the parent b, but b lies outside this walk, so d runs at once and is returned as the
  // single end.
  EXPECT_EQ(lone->front().id, "d");

  // The walk fails while working out its order, before any step is called.
  auto unknown = g.walk("x", step);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is(ErrUnknownVertex));
}

TEST(Dag, ValuesTravelWithVertices) {
  struct Node {
    std::string id, category;
  };
  Graph<Node> g;
  ASSERT_TRUE(g.addVertex("source#a", Node{"source#a", "source"}).has_value());
  // The name is checked before the value is stored, so a refused vertex leaves the earlier value
  // untouched.
  auto dup = g.addVertex("source#a", Node{"source#a", "other"});
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().is(ErrDuplicateVertex));
  auto a = g.vertex("source#a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->category, "source");  // the first value stays
  // An ASSERT, because the next line dereferences the pointer. find reports an unknown name as
  // null, where vertex gives an error.
  ASSERT_NE(g.find("source#a"), nullptr);
  EXPECT_EQ(g.find("source#a")->category, "source");
  EXPECT_EQ(g.find("source#b"), nullptr);
  auto missing = g.vertex("source#b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "unknown vertex 'source#b'");
  EXPECT_TRUE(missing.error().is(ErrUnknownVertex));
  EXPECT_EQ(g.topology().vertices(), Names{"source#a"});
}

}  // namespace
}  // namespace korvatine::dag
