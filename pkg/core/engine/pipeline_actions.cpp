// The actions of a pipeline as the engine steps them, over the pipeline's
// own action records.

#include "pkg/core/engine/engine.hpp"
#include "pkg/core/pipeline/action/run.hpp"

namespace korvatine::core::engine {

namespace {

// Answers the engine's questions about actions from the `Actions` map of the pipeline passed in,
// and hands running and cleaning to the action package. It keeps no state of its own. An unknown
// id gives false or an empty string, not an error.
class ManifestActions : public PipelineActions {
 public:
  std::vector<std::string> Identifiers(pipeline::Pipeline& p) override {
    std::vector<std::string> ids;
    for (const auto& [id, a] : p.Actions) ids.push_back(id);
    return ids;
  }
  bool HasHandler(pipeline::Pipeline& p, const std::string& id) override {
    auto it = p.Actions.find(id);
    return it != p.Actions.end() && it->second.Handler != nullptr;
  }
  bool Published(pipeline::Pipeline& p, const std::string& id) override {
    auto it = p.Actions.find(id);
    return it != p.Actions.end() && it->second.Published;
  }
  std::string CleanupKey(pipeline::Pipeline& p, const std::string& id) override {
    auto it = p.Actions.find(id);
    return it == p.Actions.end() ? std::string() : it->second.CleanupKey();
  }
  Result<std::string> OpenRequestLink(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                                      const std::string& id) override {
    auto it = p.Actions.find(id);
    // An action without a handler gives an empty link and success, so callers have to tell an
    // empty link from a failure.
    if (it == p.Actions.end() || !it->second.Handler) return std::string();
    // The check fills this local report, from which only the link is taken; the pipeline's own
    // report is not passed.
    reports::Action report;
    if (auto st = it->second.Handler->CheckActionExist(ctx, report); !st) return fail(st.error());
    return report.Link;
  }
  Status RunActions(const pipeline::resource::Context& ctx, pipeline::Pipeline& p) override {
    auto view = viewOf(p);
    return pipeline::action::RunActions(ctx, view);
  }
  Status RunCleanActions(const pipeline::resource::Context& ctx, pipeline::Pipeline& p,
                         std::set<std::string>& handled) override {
    // The callee works on a map from key to flag, so the caller's set is copied in and the keys
    // that are on are copied back.
    std::map<std::string, bool> keys;
    for (const auto& k : handled) keys[k] = true;
    auto view = viewOf(p);
    auto st = pipeline::action::RunCleanActions(ctx, view, keys);
    // Runs before the status is returned, so keys marked before a failure still reach the caller.
    // Keys are only added to `handled`, never taken out.
    for (const auto& [k, on] : keys)
      if (on) handled.insert(k);
    return st;
  }

 private:
  static pipeline::action::PipelineView viewOf(pipeline::Pipeline& p) {
    // Static, so that these fallbacks outlive the call and the view can refer to them when the
    // pipeline has no document.
    static const std::string none;
    static const std::map<std::string, pipeline::action::Config> noConfigs;
    const auto& doc = p.Config;
    return pipeline::action::PipelineView{
        .Name = p.Name,
        .ID = p.ID,
        .UnrenderedName = p.UnrenderedName(),
        .Targets = p.Targets,
        .SCMs = p.SCMs,
        .Actions = p.Actions,
        .Report = p.Report,
        .DryRun = p.Options.Target.DryRun,
        .Push = p.Options.Target.Push,
        .ManifestName = doc ? doc->Spec.Name : none,
        .ManifestTitle = doc ? doc->Spec.Title : none,
        .ActionConfigs = doc ? doc->Spec.Actions : noConfigs,
        .Update = [&p] { return p.Update(); },
    };
  }
};

}  // namespace

std::shared_ptr<PipelineActions> PipelineActionsOfManifests() { return std::make_shared<ManifestActions>(); }

}  // namespace korvatine::core::engine
