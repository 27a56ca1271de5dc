#include "pkg/core/engine/order.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "lib/format/format.hpp"

namespace korvatine::core::engine {

std::string describeManifestNode(const std::string& id, const std::string& groupID, const std::string& name,
                                 const std::vector<std::string>&) {
  const std::string& label = groupID.empty() ? id : groupID;
  if (!name.empty()) return format("manifest %q (id %q)", name, label);
  return format("manifest id %q", label);
}

std::vector<std::string> uniqueDependencies(const std::vector<std::string>& dependsOn) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& d : dependsOn)
    if (seen.insert(d).second) out.push_back(d);
  return out;
}

void addGateDependencies(const std::vector<gateRank>& gates, std::vector<std::vector<size_t>>& dependents,
                         std::vector<int>& inDegree) {
  std::map<std::string, std::vector<size_t>> byKey;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gates[i].present) byKey[gates[i].key].push_back(i);
  for (const auto& [key, members] : byKey) {
    for (size_t i : members) {
      for (size_t j : members) {
        if (i == j || gates[j].noWait) continue;
        if (gates[i].rank < gates[j].rank) {
          dependents[i].push_back(j);
          ++inDegree[j];
        }
      }
    }
  }
}

Result<std::vector<size_t>> orderManifestNodes(const std::vector<manifestNode>& nodes,
                                               const std::vector<gateRank>& gates) {
  const size_t n = nodes.size();
  auto describe = [&](size_t k) {
    return describeManifestNode(nodes[k].id, nodes[k].groupID, nodes[k].name, nodes[k].dependsOn);
  };

  std::map<std::string, std::vector<size_t>> groups;
  for (size_t k = 0; k < n; ++k)
    if (!nodes[k].groupID.empty()) groups[nodes[k].groupID].push_back(k);

  std::vector<std::vector<size_t>> dependents(n);
  std::vector<int> inDegree(n, 0);
  for (size_t l = 0; l < n; ++l) {
    for (const auto& dep : nodes[l].dependsOn) {
      auto group = groups.find(dep);
      if (group == groups.end())
        return fail(format("manifest %s depends on unknown manifest id %q", describe(l), dep));
      for (size_t index : group->second) {
        if (index == l) return fail(format("manifest %s cannot depend on its own id %q", describe(l), dep));
        dependents[index].push_back(l);
        ++inDegree[l];
      }
    }
  }
  std::vector<gateRank> allGates = gates;
  allGates.resize(n);  // pipelines without an entry have no gate
  addGateDependencies(allGates, dependents, inDegree);

  std::vector<size_t> order;
  std::vector<size_t> level;
  for (size_t k = 0; k < n; ++k)
    if (inDegree[k] == 0) level.push_back(k);
  while (!level.empty()) {
    std::vector<size_t> next;
    for (size_t k : level) {
      order.push_back(k);
      for (size_t d : dependents[k])
        if (--inDegree[d] == 0) next.push_back(d);
    }
    std::sort(next.begin(), next.end());
    level = std::move(next);
  }

  if (order.size() < n) {
    std::string involved;
    for (size_t k = 0; k < n; ++k) {
      if (inDegree[k] <= 0) continue;
      if (!involved.empty()) involved += ", ";
      involved += describe(k);
    }
    return fail(format("manifest dependency cycle detected involving %s", involved));
  }
  return order;
}

}  // namespace korvatine::core::engine

// ------------------------------------------------------------ the engine's pipelines

#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

Status Engine::OrderPipelines() {
  if (Pipelines.empty()) return {};
  std::vector<manifestNode> nodes;
  std::vector<gateRank> gates;
  for (size_t k = 0; k < Pipelines.size(); ++k) {
    const auto& p = Pipelines[k];
    const auto document = k < configurations.size() ? configurations[k] : nullptr;
    if (!p || !document) return fail(format("pipeline at index %d is missing configuration", k));
    if (document->ManifestID().empty()) return fail(format("pipeline %q has no manifest identifier", p->Name));
    nodes.push_back({document->ManifestID(), document->Spec.ID, p->Name, uniqueDependencies(document->Spec.DependsOn)});
    gateRank g;
    if (p->Gate) g = {true, p->Gate->Key, p->Gate->Rank, p->Gate->NoWait};
    gates.push_back(g);
  }
  auto order = orderManifestNodes(nodes, gates);
  if (!order) return fail(order.error());

  std::vector<std::shared_ptr<pipeline::Pipeline>> pipelines;
  std::vector<std::shared_ptr<pipeline::config::Config>> documents;
  for (size_t k : *order) {
    pipelines.push_back(Pipelines[k]);
    documents.push_back(configurations[k]);
  }
  Pipelines = std::move(pipelines);
  configurations = std::move(documents);
  return {};
}

}  // namespace korvatine::core::engine
