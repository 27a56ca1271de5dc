#include "pkg/core/engine/show.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

namespace {

// Without preparation nothing is loaded, and a show of nothing would say
// nothing: load the manifests (no clone, no ordering) so they can be shown.
Status loadWithoutPreparing(Engine& e) {
  auto st = e.LoadConfigurations();
  if (st) return {};
  if (e.Pipelines.empty()) return st;
  log::Errorf("%s", telemetry::SanitizeError(st.error()));
  log::Infof("\n%d pipeline(s) successfully loaded\n", e.Pipelines.size());
  return {};
}

}  // namespace

Status Show(Engine& e) {
  if (e.Pipelines.empty() && e.Reports.empty())
    if (auto st = loadWithoutPreparing(e); !st) return st;

  const bool graph = e.Options.GraphOutput == "graph";
  for (const auto& p : e.Pipelines) {
    if (!p->Config) return fail(format("pipeline %q has no manifest document", p->Name));
    log::Title(p->Config->Spec.Name);
    if (graph) {
      auto text = p->Graph(e.Options.GraphFlavor);
      if (!text) return fail(text.error());
      log::Infof("%s", *text);
      continue;
    }
    if (auto st = p->Config->Display(); !st) return st;
  }
  if (!e.AutoDiscoveryError.empty()) return fail(e.AutoDiscoveryError);
  return {};
}

}  // namespace korvatine::core::engine
