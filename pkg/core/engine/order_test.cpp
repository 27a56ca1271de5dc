/*
 * Checks the run order on small hand-built graphs. `node` makes the input, `orderManifestNodes`
 * returns indexes, and `names` turns those back into pipeline names so that expectations read as
 * run orders. The tables cover plain dependencies and refused ones; the gate test builds its ranks
 * by hand, one entry per node at the same index. Refusals are compared with the full message, so a
 * change of wording breaks these tests.
 */
#include "pkg/core/engine/order.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::engine {
namespace {

// An empty `group` makes a document that declares no id, so nothing can depend on it by name. The
// dependencies go through `uniqueDependencies` because ordering expects each entry once; the
// repeated `b` case relies on this.
manifestNode node(std::string name, std::string group, std::vector<std::string> deps = {}) {
  return manifestNode{"digest-" + name, std::move(group), name, uniqueDependencies(deps)};
}

std::vector<std::string> names(const std::vector<manifestNode>& nodes, const std::vector<size_t>& order) {
  std::vector<std::string> out;
  for (size_t i : order) out.push_back(nodes[i].name);
  return out;
}

TEST(OrderManifestNodes, DependenciesRunFirstInLevels) {
  struct Case {
    const char* title;
    std::vector<manifestNode> nodes;
    std::vector<std::string> want;
  };
  // In "levels, not greedy", B, C and E have no dependencies and form the first level, and D waits
  // for the next one. Picking the lowest ready index each time would instead give B, C, D, E.
  std::vector<Case> cases{
      {"no dependencies keep load order", {node("A", "a"), node("B", "b"), node("C", "c")}, {"A", "B", "C"}},
      {"C after A", {node("A", "a"), node("B", "b"), node("C", "c", {"a"})}, {"A", "B", "C"}},
      {"A after C", {node("A", "a", {"c"}), node("B", "b"), node("C", "c")}, {"B", "C", "A"}},
      {"levels, not greedy",
       {node("D", "d", {"c"}), node("B", "b"), node("C", "c"), node("E", "e")},
       {"B", "C", "E", "D"}},
      {"a shared id means every document of it",
       {node("X", "", {"shared"}), node("S1", "shared"), node("S2", "shared")},
       {"S1", "S2", "X"}},
      {"a repeated dependency counts once", {node("A", "a", {"b", "b"}), node("B", "b")}, {"B", "A"}},
  };
  for (const auto& c : cases) {
    auto order = orderManifestNodes(c.nodes, {});
    ASSERT_TRUE(order) << c.title << ": " << order.error().message();
    EXPECT_EQ(names(c.nodes, *order), c.want) << c.title;
  }
}

// The texts put a node's description, itself starting with "manifest", behind
// "manifest "; users see the word twice.
TEST(OrderManifestNodes, RefusesBadDependencies) {
  struct Case {
    std::vector<manifestNode> nodes;
    std::string want;
  };
  // In the cycle case C is not part of the loop between A and B, but it waits for A, which never
  // becomes ready, so it is listed too. D has no dependencies and is left out.
  std::vector<Case> cases{
      {{node("A", "a", {"nope"})}, R"(manifest manifest "A" (id "a") depends on unknown manifest id "nope")"},
      {{node("A", "a", {"a"})}, R"(manifest manifest "A" (id "a") cannot depend on its own id "a")"},
      {{node("A", "shared", {"shared"}), node("B", "shared")},
       R"(manifest manifest "A" (id "shared") cannot depend on its own id "shared")"},
      {{manifestNode{"m1", "", "", {"x"}}}, R"(manifest manifest id "m1" depends on unknown manifest id "x")"},
      {{node("A", "a", {"b"}), node("B", "b", {"a"}), node("C", "c", {"a"}), node("D", "d")},
       R"(manifest dependency cycle detected involving manifest "A" (id "a"), manifest "B" (id "b"), manifest "C" (id "c"))"},
  };
  for (const auto& c : cases) {
    auto order = orderManifestNodes(c.nodes, {});
    ASSERT_FALSE(order) << c.want;
    EXPECT_EQ(order.error().message(), c.want);
  }
}

TEST(OrderManifestNodes, GateTracksRunByRank) {
  std::vector<manifestNode> nodes{node("r2", ""), node("r1", ""), node("r0", ""), node("free", "")};
  // r0 and the ungated pipeline are ready first, at indexes 2 and 3. r1 waits for r0, and r2 for
  // both r0 and r1, so each takes a further level.
  std::vector<gateRank> gates{{true, "k", 2, false}, {true, "k", 1, false}, {true, "k", 0, false}, {}};
  auto order = orderManifestNodes(nodes, gates);
  ASSERT_TRUE(order);
  EXPECT_EQ(names(nodes, *order), (std::vector<std::string>{"r0", "free", "r1", "r2"}));

  // A track that does not wait is ordered by its dependencies alone.
  gates[0].noWait = true;
  // r2 now has no incoming edge, so it joins the first level and leads it with index 0, while r1
  // still waits for r0.
  order = orderManifestNodes(nodes, gates);
  ASSERT_TRUE(order);
  EXPECT_EQ(names(nodes, *order), (std::vector<std::string>{"r2", "r0", "free", "r1"}));

  // Other keys and equal ranks add no edge.
  std::vector<gateRank> other{{true, "k", 1, false}, {true, "j", 0, false}, {true, "k", 1, false}, {}};
  order = orderManifestNodes(nodes, other);
  ASSERT_TRUE(order);
  EXPECT_EQ(names(nodes, *order), (std::vector<std::string>{"r2", "r1", "r0", "free"}));
}

TEST(DescribeManifestNode, LabelsByGroupThenDigest) {
  EXPECT_EQ(describeManifestNode("m", "g", "N", {}), R"(manifest "N" (id "g"))");
  // The manifest identifier stands in only when the group id is empty.
  EXPECT_EQ(describeManifestNode("m", "", "N", {}), R"(manifest "N" (id "m"))");
  EXPECT_EQ(describeManifestNode("m", "", "", {}), R"(manifest id "m")");
}

}  // namespace
}  // namespace korvatine::core::engine
